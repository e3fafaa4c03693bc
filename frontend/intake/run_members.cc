/*
 * read_protocol matches "protocol" by numeric value against each of kProtocols and throws for
 * anything else. read_host_options reads protocol 2's run members through the shared readers.
 */
#include "intake/run_members.h"

#include <nlohmann/json.hpp>
#include <string>

#include "answer/failure.h"
#include "intake/member_readers.h"
#include "text/json_members.h"
#include "text/value_text.h"

namespace tp::run_members {
namespace {

// Whether `value` is the number `n` (an integer, or a real without fraction).
bool is_number(const nlohmann::json& value, int n) {
  // json == compares integers by value, and a real equals n only without a fraction. So 2 and 2.0
  // both pick protocol 2, while 2.5 or "2" match none and reach the throw below.
  if (value.is_number_integer() || value.is_number_unsigned()) return value == n;
  return value.is_number_float() && value.get<double>() == n;
}

}  // namespace
}  // namespace tp::run_members

namespace tp {

Protocol read_protocol(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "protocol");
  // No present member means protocol 1, the default.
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
  options.timeout = read_seconds(request, "timeout");
  options.idle_timeout = read_seconds(request, "idle_timeout");
  options.progress = read_flag(request, "progress");
  options.previews = read_flag(request, "previews");
  options.dry_run = read_flag(request, "dry_run");
  // This runs after both reads so that previews implies progress: {"previews": true, "progress":
  // false} still yields progress true.
  options.progress = options.progress || options.previews;
  return options;
}

}  // namespace tp
