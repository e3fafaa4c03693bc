#include "tempera_internal/grpc_runtime.h"

#include <dirent.h>
#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tempera/grpc_logging.h"

namespace tempera::grpc_runtime {
namespace {

enum class Logging { untouched, on, off };
std::atomic<Logging> g_logging{Logging::untouched};
std::once_flag g_handlers_installed;
std::atomic<google::protobuf::LogHandler*> g_protobuf_default{nullptr};  // protobuf's own handler

void gpr_line(gpr_log_func_args* args) {
  if (g_logging.load(std::memory_order_relaxed) != Logging::on) return;
  std::fprintf(stderr, "%s %s:%d] %s\n", gpr_log_severity_string(args->severity), args->file, args->line,
               args->message);
}

void protobuf_line(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  google::protobuf::LogHandler* handler = g_protobuf_default.load();
  if (g_logging.load(std::memory_order_relaxed) != Logging::on || !handler) return;
  handler(level, file, line, message);
}

// Puts the handlers above in place of gRPC's and protobuf's own, once.
void install_handlers() {
  std::call_once(g_handlers_installed, [] {
    g_protobuf_default.store(google::protobuf::SetLogHandler(&protobuf_line));
    gpr_set_log_function(&gpr_line);
  });
}

}  // namespace
}  // namespace tempera::grpc_runtime

namespace tempera {

void set_grpc_logging(bool enabled) {
  grpc_runtime::g_logging.store(enabled ? grpc_runtime::Logging::on : grpc_runtime::Logging::off);
  if (!enabled) grpc_runtime::install_handlers();
}

void quiet_grpc_logging_unless_asked() {
  auto untouched = grpc_runtime::Logging::untouched;
  if (grpc_runtime::g_logging.compare_exchange_strong(untouched, grpc_runtime::Logging::off)) {
    grpc_runtime::install_handlers();
  }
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
