// Intake: the request line turned into a JSON object and its envelope.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "failure.h"
#include "failure_codes.h"
#include "port.h"
#include "protocol.h"

namespace tp {

// A request the front end refuses as invalid ("invalid_request"), answered
// without a standard-error line. what() is the whole "error" text of the
// failure response; `field` the member at fault, if one is.
class IntakeFailure : public Failure {
 public:
  explicit IntakeFailure(std::string message, std::string field = {})
      : Failure(failure_code::invalid_request, std::move(message), std::move(field), Report::answer_only) {}
};

// Deeper JSON than this is refused as invalid.
inline constexpr int kMaxJsonDepth = 512;

// Parses one request line (the first line of standard input, without its
// line feed). Throws IntakeFailure with "Empty request" for a blank line,
// "Invalid JSON: ..." for text that is no JSON (a byte-order mark included;
// the reader's description and position, never bytes of the line),
// and "Invalid request: ..." for JSON that is not an object.
nlohmann::json parse_request(std::string_view line);

// null, false, zero, "", [] and {}.
bool is_falsy(const nlohmann::json& value);

// The member `key` of `object`, or nullptr when it is absent or false-y.
const nlohmann::json* present_member(const nlohmann::json& object, std::string_view key);

// The members that every request carries.
struct Envelope {
  std::string op;                  // lower-cased, not trimmed; "" when absent
  std::string host = "127.0.0.1";  // when absent or false-y
  std::int64_t port = kDefaultPort;
};

// Throws IntakeFailure when "op" is present but not text (protocol 1:
// 'Invalid request: "op" must be a text, got an array'; protocol 2 in the
// wrong-value grammar of failure.h), and when "host" holds U+0000 (the
// failure of nul_refusal).
Envelope read_envelope(const nlohmann::json& request, Protocol protocol = Protocol::v1);

// The failure text for a request text that holds U+0000 where a name that
// the system takes (a path, a host) is expected: no such name can hold it.
std::string nul_refusal(std::string_view key);

}  // namespace tp
