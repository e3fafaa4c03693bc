#include "tempera_internal/grpc_runtime.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include <future>
#include <memory>
#include <thread>

namespace tempera {

void silence_library_logging() {
  gpr_set_log_function([](gpr_log_func_args*) {});
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
}

GrpcRuntimeHold::GrpcRuntimeHold(std::chrono::milliseconds shutdown_bound) : shutdown_bound_(shutdown_bound) {
  grpc_init();
}

GrpcRuntimeHold::~GrpcRuntimeHold() {
  // The last release shuts gRPC down on the releasing thread when that is
  // none of gRPC's own, joining its threads; a thread of ours does it so that
  // the wait can be bounded.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread releaser([done] {
    grpc_shutdown();
    done->set_value();
  });
  if (finished.wait_for(shutdown_bound_) == std::future_status::ready) {
    releaser.join();
  } else {
    releaser.detach();
  }
}

}  // namespace tempera
