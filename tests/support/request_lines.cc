#include "support/request_lines.h"

namespace testing_support {

std::string request_at(const RunningStandin& server, const std::string& op) {
  return R"({"op": ")" + op + R"(", "host": "127.0.0.1", "port": )" + std::to_string(server.port()) + "}\n";
}

}  // namespace testing_support
