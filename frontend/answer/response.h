// The response object printed for every request, and its one-line form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tp {

// A member's value. A JSON value (objects keep their members in the order
// they were added) serves the nested members: arrays of objects and the like.
using ResponseValue =
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, nlohmann::ordered_json>;

// Members in the order they are written; "success" comes first in a
// response, "event" in an event line.
struct Response {
  std::vector<std::pair<std::string, ResponseValue>> members;

  bool success() const;
  // {"success": false, "error": text}
  static Response failure(std::string error);
  // {"success": true} followed by `members`.
  static Response ok(std::vector<std::pair<std::string, ResponseValue>> members = {});
};

// The JSON text and a line feed: ", " and ": " as the only white space, pure
// ASCII (see text/json_text.h), members in order at every depth. Within a JSON
// value, reals that are not finite (which JSON cannot hold) are written as
// null.
std::string format_response_line(const Response& response);

}  // namespace tp
