/*
 * Turns a "port" value of any JSON type into a signed 64-bit number without throwing. Numbers are
 * truncated and clamped to the int64 range, booleans give 1 or 0, and decimal texts are parsed
 * with clamping. Absence, non-finite reals, unparsable texts and other types give kDefaultPort.
 */
#include "port.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "unicode_text.h"

namespace tp {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t clamp_whole(double value) {
  double whole = std::trunc(value);
  // kMax has no exact double, and 2^63 is the first double above it, so the test is >= 2^63. -2^63
  // is exact and still converts.
  if (whole >= 9223372036854775808.0) return kMax;
  if (whole < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the sign so that INT64_MIN is reachable; clamp beyond.
  std::int64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (clamped) continue;
    // For a negative text, value stays at or below zero. For "-9223372036854775808", after 18
    // digits value is -922337203685477580, which equals (kMin + 8) / 10, so the last step reaches
    // kMin exactly.
    if (negative ? value < (kMin + digit) / 10 : value > (kMax - digit) / 10) {
      value = negative ? kMin : kMax;
      clamped = true;
      continue;
    }
    value = value * 10 + (negative ? -digit : digit);
  }
  return value;
}

}  // namespace

std::int64_t port_from_json(const nlohmann::json* value) {
  if (value == nullptr) return kDefaultPort;
  switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
      return value->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: {
      double d = value->get<double>();
      return std::isfinite(d) ? clamp_whole(d) : kDefaultPort;
    }
    case nlohmann::json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::string:
      return parse_decimal(value->get_ref<const std::string&>()).value_or(kDefaultPort);
    default:
      return kDefaultPort;
  }
}

}  // namespace tp
