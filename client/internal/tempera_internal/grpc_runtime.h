// Process-wide settings of the gRPC runtime that a command-line program wants.
#pragma once

#include <chrono>

namespace tempera {

// Stops gRPC's core and protobuf from logging to standard error (connection
// and TLS failures, traces, malformed messages). Call before the first channel
// is created; failures still reach the caller as exceptions.
void silence_library_logging();

// Holds gRPC's runtime up for its lifetime. Destroyed after every channel,
// stub and server of the process, it releases the runtime and waits up to
// `shutdown_bound` for gRPC to shut down and for the process to be back to
// the threads it had when the hold was made, so that none of gRPC's threads
// is still running when the process exits. A shutdown that takes longer (a
// resolver stuck in a lookup) is left to finish on its own thread.
class GrpcRuntimeHold {
 public:
  explicit GrpcRuntimeHold(std::chrono::milliseconds shutdown_bound);
  ~GrpcRuntimeHold();
  GrpcRuntimeHold(const GrpcRuntimeHold&) = delete;
  GrpcRuntimeHold& operator=(const GrpcRuntimeHold&) = delete;

 private:
  std::chrono::milliseconds shutdown_bound_;
  int threads_before_;
};

}  // namespace tempera
