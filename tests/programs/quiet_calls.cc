// A host of the library whose standard output and error must stay its own:
// it makes calls that fail in the ways that once wrote lines (a failed
// generation stream through GenerateOptions, a TLS handshake that gRPC
// logs, a refused shared secret) and says by its exit status only whether
// each failed as expected: 0 when all did, else the number of the first
// that did not.
//
//   tp_quiet_calls <port of a server whose stream fails> <port of a server
//                  with a self-signed certificate> <CA file>
#include <cstdlib>
#include <string>

#include "tempera/tempera.h"

namespace {

template <typename Expected, typename Call>
bool fails_as(Call&& call) {
  try {
    call();
  } catch (const Expected&) {
    return true;
  } catch (...) {
  }
  return false;
}

int calls(int argc, char** argv) {
  if (argc != 4) return 100;
  const int failing = std::atoi(argv[1]), self_signed = std::atoi(argv[2]);
  const std::string ca_file = argv[3];

  tempera::TemperaClient client("127.0.0.1", failing, ca_file);
  tempera::GenerationConfig config;
  if (!fails_as<tempera::RpcError>([&] { client.generate(config, "a fox", {}); })) return 1;
  if (!fails_as<tempera::RpcError>([&] {
        client.generate(config, "a fox", tempera::GenerateOptions{.call = {.timeout = std::chrono::seconds(30)}});
      })) {
    return 2;
  }
  tempera::TemperaClient untrusted("127.0.0.1", self_signed, ca_file);
  if (!fails_as<tempera::TrustError>([&] { untrusted.echo(); })) return 3;
  tempera::TemperaClient grpc_checked(
      "127.0.0.1", self_signed, tempera::ConnectionOptions{.trust_file = ca_file, .grpc_certificate_check = true});
  if (!fails_as<tempera::RpcError>([&] { grpc_checked.echo(); })) return 4;
  return 0;
}

}  // namespace

// The calls' outcome, without the exit's own work: a sanitizer build's leak
// report at exit (gRPC keeps threads and memory to the end) would be a line
// on standard error that the library did not write.
int main(int argc, char** argv) { std::_Exit(calls(argc, argv)); }
