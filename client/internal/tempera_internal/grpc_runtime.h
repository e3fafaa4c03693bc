// Process-wide settings of the gRPC runtime that a command-line program wants.
#pragma once

#include <chrono>

namespace tempera {

// Silences gRPC's and protobuf's log lines (set_grpc_logging(false)) unless
// the program has called set_grpc_logging before: what the library does
// when a client first connects.
void quiet_grpc_logging_unless_asked();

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
