// ConnectionOptions: how a TemperaClient reaches its server: the roots it
// trusts, the name the server's certificate must carry, and the shared
// secret it sends with every request. ServerAddress: one server of a list.
//
// An aggregate with its defaults in place, given to the TemperaClient
// constructor; designated initializers read well:
//   tempera::TemperaClient client("gpu-box", 7859, {.trust_file = "/etc/studio/ca.pem",
//                                                   .tls_name = "gpu-box", .shared_secret = "s3cret"});
// The client keeps a copy. The secret is sent in the sharedSecret field of
// every request (Echo, FilesExist, GenerateImage); the client never writes
// it anywhere, and replaces it by "***" in the server's status details (in
// any letter case, percent-encoded, in hexadecimal or split by line breaks).
//
// Threads: a plain value; any thread may read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tempera {

// The name a server's certificate is checked for unless the options name
// another.
inline constexpr const char* kTlsTargetName = "localhost";
// The port a Tempera server listens on unless told otherwise.
inline constexpr std::int64_t kDefaultPort = 7859;

struct ConnectionOptions {
  // The PEM file whose certificates are the roots to trust. Unset (the
  // default): ca_chain.pem beside the executable (default_trust_file()).
  std::optional<std::filesystem::path> trust_file = {};
  // The name that the server's certificate must carry (a DNS name or an IP
  // address in text), whatever host is dialled.
  std::string tls_name = kTlsTargetName;
  // Sent in every request's sharedSecret field; unset: the field stays unset.
  std::optional<std::string> shared_secret = {};

  // Who checks the server's certificate. False (the default): the library,
  // against the trust file's roots (the system's without one) and tls_name,
  // so that it knows why a certificate fails: such a TLS handshake fails the
  // call with TrustError and its reason (no trusted root, another name,
  // expired, not yet valid, none shown). True: gRPC's own TLS check, whose
  // failures are RpcError UNAVAILABLE with gRPC's text ("... certificate
  // verify failed", "Peer name localhost is not in peer certificate").
  bool grpc_certificate_check = false;

  // After a FilesExist or GenerateImage call fails with PERMISSION_DENIED or
  // UNAUTHENTICATED, ask the same channel's Echo (one more call, only then,
  // within what is left of the call's timeout) whether the shared secret is
  // the cause, and throw SharedSecretError when it is. False: the call's
  // RpcError as the server sent it, and no further call.
  bool explain_refusals = true;
};

// One server of a list: a host (a DNS name or an IP address, IPv6 without
// brackets) and its TCP port.
struct ServerAddress {
  std::string host;
  std::int64_t port = kDefaultPort;
};

// "host:port", an IPv6 address in brackets ("[::1]:7859").
std::string server_text(const ServerAddress& server);

}  // namespace tempera
