// The main of every test binary: gRPC's runtime held for the whole run and
// shut down, with a bound, before the process exits (so that no gRPC thread
// that did a TLS handshake is still alive when the leak check runs), and the
// process's shared temporary directory removed at the end.
#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"
#include "tempera_internal/grpc_runtime.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int status;
  {
    tempera::GrpcRuntimeHold grpc(std::chrono::seconds(5));
    status = RUN_ALL_TESTS();
  }
  testing_support::remove_process_temp_dir();
  return status;
}
