#include "text/value_text.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "tempera_internal/quoted_text.h"

namespace tp::value_text {
namespace {

using Json = nlohmann::json;

// The most elements or members a container may have to be shown whole.
constexpr std::size_t kMaxFlatShown = 8;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text value as JSON, of at most tempera::kMaxQuotedCodePoints of its code
// points, followed by the cut mark where it was cut.
std::string quoted_json_text(const std::string& text) {
  std::string part = tempera::quoted_text(text);
  if (part.size() == text.size()) return json_text(Json(text));
  part.resize(part.size() - tempera::kCutMark.size());
  return json_text(Json(part)).append(tempera::kCutMark);
}

// Whether `text` is short enough to be quoted whole.
bool quotable_whole(const std::string& text) { return tempera::quoted_text(text).size() == text.size(); }

}  // namespace
}  // namespace tp::value_text

namespace tp {

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float: {
      double d = value.get<double>();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return value_text::json_text(value);
    }
    case nlohmann::json::value_t::string:
      return value_text::quoted_json_text(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: {
      bool flat =
          value.size() <= value_text::kMaxFlatShown &&
          std::none_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_structured(); });
      if (flat) {
        std::string shown = value_text::json_text(value);
        if (value_text::quotable_whole(shown)) return shown;
      }
      std::string count = std::to_string(value.size());
      const char* noun = value.is_array() ? (value.size() == 1 ? " element" : " elements")
                                          : (value.size() == 1 ? " member" : " members");
      return (value.is_array() ? "an array of " : "an object of ") + count + noun;
    }
    default:
      return value_text::json_text(value);
  }
}

}  // namespace tp
