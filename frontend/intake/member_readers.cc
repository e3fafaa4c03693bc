/*
 * Implements the readers shared by request members for flags, seconds and texts. Each reader takes
 * the member's name, together with its default or limit, from the row it is given. An absent
 * member yields the row's default, no value, or an empty text. Any other wrong value throws,
 * naming the member as the field.
 */
#include "intake/member_readers.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "answer/failure.h"
#include "answer/failure_codes.h"
#include "tempera_internal/quoted_text.h"
#include "text/json_members.h"

namespace tp::member_readers {
namespace {

// The shortest whole nanosecond count for `seconds`, at least one.
std::chrono::nanoseconds to_nanoseconds(double seconds) {
  auto nanoseconds = std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  // Rounding is to the nearest nanosecond, and the result is then raised to at least one. So 0 or
  // 1e-10 seconds both give 1 ns, and a given value never becomes a zero duration.
  return std::max(nanoseconds, std::chrono::nanoseconds(1));
}

}  // namespace
}  // namespace tp::member_readers

namespace tp {

bool read_flag(const nlohmann::json& request, MemberOf<MemberReader::flag> member) {
  const std::string_view name = member->name;
  const bool fallback = std::get<bool>(member->read.fallback);
  auto value = request.find(name);
  // find() is used directly here, so both an absent member and null give the row's fallback.
  if (value == request.end() || value->is_null()) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  // Every flag takes the other false-y values as false ("filter": 0 too).
  if (is_falsy(*value)) return false;
  throw IntakeFailure(wrong_value_text(name, "true or false-y", *value), std::string(name));
}

std::optional<std::chrono::nanoseconds> read_seconds(const nlohmann::json& request,
                                                     MemberOf<MemberReader::seconds> member) {
  const std::string_view name = member->name;
  const std::int64_t max = member->read.max;
  const nlohmann::json* value = present_member(request, name);
  if (!value) return std::nullopt;
  // A non-number becomes -1 so that it falls into the same range refusal as a negative number.
  double seconds = value->is_number() ? value->get<double>() : -1;
  // The negated form also refuses NaN. With max 86400, 86400 is accepted and 86400.5 is refused.
  if (!(seconds >= 0 && seconds <= static_cast<double>(max))) {
    throw IntakeFailure(wrong_value_text(name, "a number of seconds from 0 to " + std::to_string(max), *value),
                        std::string(name));
  }
  return member_readers::to_nanoseconds(seconds);
}

std::string read_text(const nlohmann::json& request, MemberOf<MemberReader::text, MemberReader::path> member,
                      Protocol protocol) {
  const std::string_view name = member->name;
  const nlohmann::json* value = present_member(request, name);
  if (!value) return {};
  if (!value->is_string()) {
    std::string field(name);
    // Protocol 2 uses the shared wrong-value grammar, while protocol 1 quotes the value's JSON
    // text.
    if (protocol == Protocol::v2) {
      throw Failure(FailureKind::invalid_request, wrong_value_text(name, "a text", *value), field);
    }
    throw Failure(FailureKind::invalid_request,
                  "\"" + field + "\" must be a text, not " + tempera::quoted_text(value->dump()), field);
  }
  return value->get<std::string>();
}

}  // namespace tp
