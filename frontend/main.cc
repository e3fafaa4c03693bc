// tp_grpc_client: one JSON request line on standard input, one JSON response
// line on standard output, exit status 0 on success and 1 otherwise.
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

#include "front_end.h"
#include "tempera/grpc_runtime.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a host that stops reading gets no crash
  tempera::silence_library_logging();
  // A sanitizer build checks for leaks at exit: it waits, briefly, for gRPC's
  // threads to end first. A normal build just exits.
  std::optional<tempera::GrpcRuntimeHold> grpc;
#ifdef TP_WAIT_FOR_GRPC_AT_EXIT
  grpc.emplace(std::chrono::seconds(1));
#endif
  return tp::run_front_end(0, std::cout, std::cerr);
}
