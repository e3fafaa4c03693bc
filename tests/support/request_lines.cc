#include "support/request_lines.h"

namespace testing_support {

std::string request_at(const RunningStandin& server, const std::string& op) {
  return R"({"op": ")" + op + R"(", "host": "127.0.0.1", "port": )" + std::to_string(server.port()) + "}\n";
}

std::string request_line(nlohmann::json request, int port) {
  if (!request.contains("host")) request["host"] = "127.0.0.1";
  if (!request.contains("port")) request["port"] = port;
  // dump() without an indent writes the object compactly on one line, so the appended newline ends
  // exactly one request.
  return request.dump() + "\n";
}

std::string protocol_2_line(nlohmann::json request, int port) {
  if (!request.contains("protocol")) request["protocol"] = 2;
  return request_line(std::move(request), port);
}

}  // namespace testing_support
