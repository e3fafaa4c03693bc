/*
 * Reads the members that choose the protocol and bound a protocol-2 run. Numbers may be integer,
 * unsigned or real, and each refusal is an IntakeFailure naming its member.
 */
#include "protocol.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "failure.h"
#include "request.h"
#include "value_text.h"

namespace tp {
namespace {

// Whether `value` is the number `n` (an integer, or a real without fraction).
bool is_number(const nlohmann::json& value, int n) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value == n;
  // A real counts only when it equals n exactly, so 1.0 gives protocol 1 and 1.5 is refused.
  return value.is_number_float() && value.get<double>() == n;
}

// The shortest whole nanosecond count for `seconds`, at least one.
std::chrono::nanoseconds to_nanoseconds(double seconds) {
  auto nanoseconds = std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  // A timeout of 0, or one that rounds to zero nanoseconds, becomes 1 ns.
  return std::max(nanoseconds, std::chrono::nanoseconds(1));
}

}  // namespace

Protocol read_protocol(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "protocol");
  if (value == nullptr || is_number(*value, 1)) return Protocol::v1;
  if (is_number(*value, 2)) return Protocol::v2;
  throw IntakeFailure("Unsupported protocol: " + describe_value(*value) + " (this program speaks 1 and 2)", "protocol");
}

HostOptions read_host_options(const nlohmann::json& request) {
  HostOptions options;
  if (const nlohmann::json* timeout = present_member(request, "timeout")) {
    // A non-number becomes -1 so that it fails the same range test. The test is written negated so
    // that a NaN also fails.
    double seconds = timeout->is_number() ? timeout->get<double>() : -1;
    if (!(seconds >= 0 && seconds <= static_cast<double>(kMaxTimeoutSeconds))) {
      throw IntakeFailure(
          wrong_value_text("timeout", "a number of seconds from 0 to " + std::to_string(kMaxTimeoutSeconds), *timeout),
          "timeout");
    }
    options.timeout = to_nanoseconds(seconds);
  }
  if (const nlohmann::json* progress = present_member(request, "progress")) {
    if (!progress->is_boolean()) {
      throw IntakeFailure(wrong_value_text("progress", "true or false-y", *progress), "progress");
    }
    // Only true gets here: false is false-y, so present_member has already returned nullptr for
    // it.
    options.progress = true;
  }
  return options;
}

}  // namespace tp
