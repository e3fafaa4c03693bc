/*
 * Maps any JSON value of "port" to a 64-bit integer and never fails, leaving range checks to the
 * first call that uses the port. Each JSON type has its own rule, and whole numbers outside the
 * int64 range saturate at its ends.
 */
#include "intake/port.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tempera/tempera_client.h"
#include "text/number_text.h"

namespace tp::port {
namespace {

constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// A finite number's whole part, saturated at the ends of the range.
std::int64_t clamp_whole(double value) {
  // When the whole part does not fit, the sign picks the end of the range, so 1e30 gives INT64_MAX
  // and -1e30 gives INT64_MIN.
  if (auto whole = truncate_to_int64(value)) return *whole;
  return value > 0 ? kInt64Max : kInt64Min;
}

}  // namespace
}  // namespace tp::port

namespace tp {

// This keeps the frontend's default equal to the library's at compile time.
static_assert(kDefaultPort == tempera::kDefaultPort);

std::int64_t port_from_json(const nlohmann::json* value) {
  if (value == nullptr) return kDefaultPort;
  switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
      return value->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      // For example, 18446744073709551615 saturates to INT64_MAX.
      return u > static_cast<std::uint64_t>(port::kInt64Max) ? port::kInt64Max : static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: {
      double d = value->get<double>();
      // Infinities and NaN have no whole part, so they fall back to the default port.
      return std::isfinite(d) ? port::clamp_whole(d) : kDefaultPort;
    }
    case nlohmann::json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::string:
      if (auto number = parse_whole_number(value->get_ref<const std::string&>())) return number->value;
      return kDefaultPort;
    default:
      return kDefaultPort;
  }
}

}  // namespace tp
