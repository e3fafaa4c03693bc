// tp_grpc_client: one JSON request line on standard input, one JSON response
// line on standard output, exit status 0 on success and 1 otherwise.
#include <chrono>
#include <iostream>
#include <optional>

#include "command_line.h"
#include "exit_bound.h"
#include "front_end.h"
#include "interruption.h"
#include "line_writer.h"
#include "process_start.h"
#include "signal_watch.h"
#include "tempera/grpc_logging.h"
#include "tempera_internal/grpc_runtime.h"

int main(int argc, char** argv) {
  if (tp::prepare_process().output_was_closed) return tp::answer_closed_output(std::cerr);
  if (std::optional<int> status = tp::answer_command_line(argc, argv, 1, std::cerr)) return *status;
  // Before gRPC starts threads: they inherit the blocked signals.
  tp::Interruption interruption;
  tp::SignalWatch signals(interruption);
  tempera::set_grpc_logging(false);
  // A sanitizer build checks for leaks at exit: it waits, briefly, for gRPC's
  // threads to end first. A normal build just exits.
  std::optional<tempera::GrpcRuntimeHold> grpc;
#ifdef TP_WAIT_FOR_GRPC_AT_EXIT
  grpc.emplace(std::chrono::seconds(1));
#endif
  tp::LineWriter out(1, interruption.wake_fd());
  // Once the answer is out, a signal or the bound ends the process, whatever
  // the cleanup does.
  auto bound_the_cleanup = [&signals](int status) {
    signals.stop();
    tp::bound_the_exit(status, tp::kExitBound, signals.watched());
  };
  return tp::run_front_end(0, out, std::cerr,
                           {.interruption = &interruption, .guard_secrets = true, .answered = bound_the_cleanup});
}
