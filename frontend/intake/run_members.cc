#include "intake/run_members.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "answer/failure.h"
#include "text/json_members.h"
#include "text/value_text.h"

namespace tp::run_members {
namespace {

// Whether `value` is the number `n` (an integer, or a real without fraction).
bool is_number(const nlohmann::json& value, int n) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value == n;
  return value.is_number_float() && value.get<double>() == n;
}

// The shortest whole nanosecond count for `seconds`, at least one.
std::chrono::nanoseconds to_nanoseconds(double seconds) {
  auto nanoseconds = std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  return std::max(nanoseconds, std::chrono::nanoseconds(1));
}

}  // namespace
}  // namespace tp::run_members

namespace tp {

Protocol read_protocol(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "protocol");
  if (value == nullptr) return Protocol::v1;
  for (Protocol protocol : kProtocols) {
    if (run_members::is_number(*value, protocol_number(protocol))) return protocol;
  }
  throw IntakeFailure(
      "Unsupported protocol: " + describe_value(*value) + " (this program speaks " + protocols_text() + ")",
      "protocol");
}

HostOptions read_host_options(const nlohmann::json& request) {
  HostOptions options;
  auto seconds_member = [&request](std::string_view key) -> std::optional<std::chrono::nanoseconds> {
    const nlohmann::json* value = present_member(request, key);
    if (!value) return std::nullopt;
    double seconds = value->is_number() ? value->get<double>() : -1;
    if (!(seconds >= 0 && seconds <= static_cast<double>(kMaxTimeoutSeconds))) {
      throw IntakeFailure(
          wrong_value_text(key, "a number of seconds from 0 to " + std::to_string(kMaxTimeoutSeconds), *value),
          std::string(key));
    }
    return run_members::to_nanoseconds(seconds);
  };
  auto flag_member = [&request](std::string_view key) {
    const nlohmann::json* value = present_member(request, key);
    if (value && !value->is_boolean()) {
      throw IntakeFailure(wrong_value_text(key, "true or false-y", *value), std::string(key));
    }
    return value != nullptr;
  };
  options.timeout = seconds_member("timeout");
  options.idle_timeout = seconds_member("idle_timeout");
  options.progress = flag_member("progress");
  options.previews = flag_member("previews");
  options.dry_run = flag_member("dry_run");
  options.progress = options.progress || options.previews;
  return options;
}

}  // namespace tp
