#include "tempera/grpc_runtime.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

namespace tempera {

void silence_library_logging() {
  gpr_set_log_function([](gpr_log_func_args*) {});
  google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
}

}  // namespace tempera
