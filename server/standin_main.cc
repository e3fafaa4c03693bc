// tempera_standin: a stand-in Tempera server on 127.0.0.1 for demonstrations
// and tests. `tempera_standin --help` lists its options (standin_options.h).
// Prints "listening on 127.0.0.1:PORT" once the port is bound, then serves
// until it is ended by SIGINT or SIGTERM.
#include <csignal>
#include <iostream>

#include "standin_options.h"
#include "standin_server.h"
#include "tempera_internal/file_io.h"

namespace {

// The exit status of a command line that cannot be served.
constexpr int kUsageStatus = 2;

// Serves until SIGINT or SIGTERM; returns the exit status.
int serve(standin::StandinOptions options) {
  // Blocked before gRPC starts its threads, so that only sigwait() sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    standin::StandinService service(std::move(options.script));
    standin::StandinServer server(service, tempera::read_file(options.cert_file), tempera::read_file(options.key_file),
                                  options.port);
    std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.shutdown();
    server.wait();
  } catch (const std::exception& e) {
    std::cerr << "tempera_standin: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  standin::StandinOptions options;
  try {
    options = standin::read_standin_options(argc, argv);
  } catch (const standin::UsageError& e) {
    std::cerr << "tempera_standin: " << e.what() << " (--help lists the options)\n";
    return kUsageStatus;
  }
  if (options.help) {
    std::cout << standin::standin_usage();
    return 0;
  }
  return serve(std::move(options));
}
