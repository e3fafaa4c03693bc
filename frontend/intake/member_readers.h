// The readers that request members share, one per kind of value; a member's
// row (request_members.h) names its reader, which takes the row's default
// and limits from the row itself.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "answer/protocol.h"
#include "intake/request_members.h"

namespace tp {

// A flag: true, or false and the other false-y values (0, "", [], {}) for
// off; absent or null for the row's default ("filter" is on by default).
// Throws IntakeFailure (answer/failure.h), field the member, for any other
// value:
//   "check_files" must be true or false-y, got 1
bool read_flag(const nlohmann::json& request, MemberOf<MemberReader::flag> member);

// A number of seconds from 0 to the row's max; unset when the member is
// absent or false-y. Throws IntakeFailure for any other value:
//   "timeout" must be a number of seconds from 0 to 86400, got -1
std::optional<std::chrono::nanoseconds> read_seconds(const nlohmann::json& request,
                                                     MemberOf<MemberReader::seconds> member);

// A text (or path), "" when the member is absent or false-y. Throws Failure
// ("invalid_request", field the member) for any other value: protocol 1 as
//   "prompt" must be a text, not [1,2]
// protocol 2 in the wrong-value grammar (answer/failure.h).
std::string read_text(const nlohmann::json& request, MemberOf<MemberReader::text, MemberReader::path> member,
                      Protocol protocol);

}  // namespace tp
