#include "tempera_internal/grpc_runtime.h"

#include <dirent.h>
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

}  // namespace tempera

namespace tempera::grpc_runtime {
namespace {

// The threads of this process now (0 when /proc cannot tell).
int thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace
}  // namespace tempera::grpc_runtime

namespace tempera {

GrpcRuntimeHold::GrpcRuntimeHold(std::chrono::milliseconds shutdown_bound)
    : shutdown_bound_(shutdown_bound), threads_before_(grpc_runtime::thread_count()) {
  grpc_init();
}

GrpcRuntimeHold::~GrpcRuntimeHold() {
  const auto deadline = std::chrono::steady_clock::now() + shutdown_bound_;
  // The last release shuts gRPC down on the releasing thread when that is
  // none of gRPC's own, joining its threads; a thread of ours does it so that
  // the wait can be bounded.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread releaser([done] {
    grpc_shutdown();
    done->set_value();
  });
  if (finished.wait_until(deadline) != std::future_status::ready) {
    releaser.detach();
    return;
  }
  releaser.join();
  // This release is often not the last: gRPC destroys subchannels later on
  // its own threads, and its thread pool counts a thread out before the
  // thread has ended (and run its thread-local destructors, OpenSSL's among
  // them). Wait for the threads that gRPC started to be gone.
  while (grpc_runtime::thread_count() > threads_before_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tempera
