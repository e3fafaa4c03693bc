// A request value as the front end's error messages show it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tp {

// JSON text for scalars and short flat containers, a summary ("an array of
// 12 elements") for the rest, long texts shortened; NaN and infinities as
// nan, inf and -inf. The same form the settings mapping's messages use.
std::string describe_value(const nlohmann::json& value);

}  // namespace tp
