// Intake: the request line turned into a JSON object and its envelope.
#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "answer/protocol.h"
#include "intake/port.h"
#include "intake/request_members.h"

namespace tp {

// Deeper JSON than this is refused as invalid.
inline constexpr int kMaxJsonDepth = 512;

// Parses one request line (the first line of standard input, without its
// line feed). Throws IntakeFailure with "Empty request" for a blank line,
// "Invalid JSON: ..." for text that is no JSON (a byte-order mark included;
// the reader's description and position, never bytes of the line),
// and "Invalid request: ..." for JSON that is not an object.
nlohmann::json parse_request(std::string_view line);

// The JSON reader's description of its failure `e` as "Invalid JSON: ..."
// gives it: without the reader's prefix and without the bytes it read last.
std::string json_reader_text(const std::exception& e);

// The members that every request carries.
struct Envelope {
  std::string op;                                // lower-cased, not trimmed; "" when absent
  std::string host = std::string(kDefaultHost);  // when absent or false-y
  std::int64_t port = kDefaultPort;
};

// Throws IntakeFailure (answer/failure.h) when "op" is present but not text (protocol 1:
// 'Invalid request: "op" must be a text, got an array'; protocol 2 in the
// wrong-value grammar of answer/failure.h), and when "host" holds U+0000 (the
// failure of nul_refusal).
Envelope read_envelope(const nlohmann::json& request, Protocol protocol = Protocol::v1);

}  // namespace tp
