/*
 * Builds Response objects and writes them as one JSON line. format_response_line walks the members
 * in order and hands each variant to ValueWriter. ValueWriter writes the plain alternatives itself
 * and passes nested JSON values to append_json. append_json walks the value by hand, so the ", "
 * and ": " spacing and the member order hold at every depth. Every string goes through
 * append_json_string.
 */
#include "answer/response.h"

#include <cmath>

#include "text/json_text.h"

namespace tp {

// A response counts as a success only when its first member is "success" and holds the bool true.
// A "success" in a later position, or one holding a number, counts as a failure.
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

}  // namespace tp

namespace tp::response {
namespace {

// JSON has no NaN or infinity, so such a real becomes null. Finite reals use format_real.
void append_real(std::string& out, double value) { out += std::isfinite(value) ? format_real(value) : "null"; }

void append_json(std::string& out, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    // ordered_json's items() yields members in insertion order, which is the order the header
    // promises.
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_json_string(out, key);
        out += ": ";
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Type::array:
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_json(out, value[i]);
      }
      out += ']';
      return;
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      append_real(out, value.get<double>());
      return;
    // Null, and every type not listed above, is written as null.
    default:
      out += "null";
      return;
  }
}

// Gives one overload for each alternative of ResponseValue, as std::visit needs every alternative
// covered. Each overload appends to the shared output string.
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
  void operator()(const nlohmann::ordered_json& value) const { append_json(out, value); }
};

}  // namespace
}  // namespace tp::response

namespace tp {

std::string format_response_line(const Response& response) {
  // An empty member list gives "{}\n". The line feed ends every response.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : response.members) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, key);
    out += ": ";
    std::visit(response::ValueWriter{out}, value);
  }
  out += "}\n";
  return out;
}

}  // namespace tp
