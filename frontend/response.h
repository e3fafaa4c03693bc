// The response object printed for every request, and its one-line form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tp {

using ResponseValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

// Members in the order they are written; "success" comes first.
struct Response {
  std::vector<std::pair<std::string, ResponseValue>> members;

  bool success() const;
  // {"success": false, "error": text}
  static Response failure(std::string error);
  // {"success": true} followed by `members`.
  static Response ok(std::vector<std::pair<std::string, ResponseValue>> members = {});
};

// The JSON text and a line feed: ", " and ": " as the only white space, pure
// ASCII (see json_text.h).
std::string format_response_line(const Response& response);

}  // namespace tp
