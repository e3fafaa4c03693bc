// The JSON values of a request as its rules read them: false-y values and
// the members that count as present.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tp {

// null, false, zero, "", [] and {}.
bool is_falsy(const nlohmann::json& value);

// The member `key` of `object`, or nullptr when it is absent or false-y.
const nlohmann::json* present_member(const nlohmann::json& object, std::string_view key);

}  // namespace tp
