/*
 * Reads JSON values with falsiness rules: null, false, zero, empty strings and empty containers
 * count as false-y. present_member uses this so an absent member and a false-y one are treated
 * alike.
 */
#include "text/json_members.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tp {

bool is_falsy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return true;
    case nlohmann::json::value_t::boolean:
      return !value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case nlohmann::json::value_t::number_float:
      // -0.0 compares equal to 0.0, so it is false-y too.
      return value.get<double>() == 0.0;
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return value.empty();
    // Remaining types, such as discarded or binary values, count as present.
    default:
      return false;
  }
}

const nlohmann::json* present_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || is_falsy(*it)) return nullptr;
  return &*it;
}

}  // namespace tp
