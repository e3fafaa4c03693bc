/*
 * Builds response objects whose first member is "success" and writes them as one JSON line,
 * keeping the stored member order and writing each value by its variant alternative.
 */
#include "response.h"

#include "json_text.h"

namespace tp {

// True only when the first member is "success" and holds the boolean true; a "success" member
// anywhere else does not count.
bool Response::success() const {
  return !members.empty() && members.front().first == "success" &&
         std::holds_alternative<bool>(members.front().second) && std::get<bool>(members.front().second);
}

Response Response::failure(std::string error) { return Response{{{"success", false}, {"error", std::move(error)}}}; }

Response Response::ok(std::vector<std::pair<std::string, ResponseValue>> members) {
  Response response{{{"success", true}}};
  for (auto& member : members) response.members.push_back(std::move(member));
  return response;
}

namespace {
// Reals go through format_real; texts and list items go through append_json_string, and list items
// are separated by ", ".
struct ValueWriter {
  std::string& out;
  void operator()(bool value) const { out += value ? "true" : "false"; }
  void operator()(std::int64_t value) const { out += std::to_string(value); }
  void operator()(double value) const { out += format_real(value); }
  void operator()(const std::string& value) const { append_json_string(out, value); }
  void operator()(const std::vector<std::string>& values) const {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ", ";
      append_json_string(out, values[i]);
    }
    out += ']';
  }
};
}  // namespace

std::string format_response_line(const Response& response) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : response.members) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, key);
    out += ": ";
    std::visit(ValueWriter{out}, value);
  }
  // Only the line feed ends the text; the separators ", " and ": " are the only other white space
  // written.
  out += "}\n";
  return out;
}

}  // namespace tp
