// tp_grpc_client: one JSON request line on standard input, one JSON response
// line on standard output, exit status 0 on success and 1 otherwise.
#include <csignal>
#include <iostream>

#include "front_end.h"
#include "tempera/grpc_runtime.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a host that stops reading gets no crash
  tempera::silence_library_logging();
  return tp::run_front_end(0, std::cout, std::cerr);
}
