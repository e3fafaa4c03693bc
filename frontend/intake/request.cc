/*
 * Parses one request line into a JSON object and reads its envelope: "op", "host" and "port".
 * parse_request checks the line in a set order: empty after trimming, invalid UTF-8, a byte-order
 * mark, then parsing with a depth limit. Every failure becomes an IntakeFailure, and the reader's
 * message is stripped of its exception prefix and of the quoted token it last read. read_envelope
 * lower-cases "op", keeps "host" as text or as its JSON text, and takes the port from
 * port_from_json.
 */
#include "intake/request.h"

#include <algorithm>

#include "answer/failure.h"
#include "answer/fixed_texts.h"
#include "intake/port.h"
#include "tempera_internal/utf8.h"
#include "text/json_members.h"
#include "text/unicode_text.h"

namespace tp::request {
namespace {

class TooDeep : public std::runtime_error {
 public:
  TooDeep() : std::runtime_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}
};

// Where the token quoted at the end of the reader's message ends: at the
// closing quote, which the reader may follow with "; expected <what>".
std::size_t token_end(std::string_view text) {
  // The reader's names of what it expected.
  static constexpr std::string_view kExpected[] = {"<uninitialized>",
                                                   "true literal",
                                                   "false literal",
                                                   "null literal",
                                                   "string literal",
                                                   "number literal",
                                                   "'['",
                                                   "'{'",
                                                   "']'",
                                                   "'}'",
                                                   "':'",
                                                   "','",
                                                   "<parse error>",
                                                   "end of input",
                                                   "'[', '{', or a literal",
                                                   "unknown token"};
  // Each known name is tried as the suffix "'; expected <what>". When one matches, the token ends
  // at that suffix's opening quote, which is the token's closing quote.
  for (std::string_view what : kExpected) {
    std::string suffix = "'; expected " + std::string(what);
    if (text.ends_with(suffix)) return text.size() - suffix.size();
  }
  // Without a known suffix, the closing quote is taken to be the last character, if it is a quote
  // at all.
  return text.ends_with('\'') ? text.size() - 1 : text.size();
}

// The reader's message without its "; last read: '<token>'": the token is
// bytes of the request line, where a secret may stand, and the position
// already tells where the fault is.
std::string without_token(std::string_view text) {
  constexpr std::string_view kLastRead = "; last read: '";
  auto start = text.find(kLastRead);
  if (start == std::string_view::npos) return std::string(text);
  // The max covers an empty token ''. For example, "X; last read: 'ab'; expected ','" becomes "X;
  // expected ','".
  std::size_t end = std::max(start + kLastRead.size(), token_end(text));
  // The min keeps the cut within the text when end is already at its size.
  return std::string(text.substr(0, start)) + std::string(text.substr(std::min(end + 1, text.size())));
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string reader_description(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return without_token(text);
}

const char* type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a text";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "an object";
    // The integer, unsigned and floating types all land here and are all named "a number".
    default:
      return "a number";
  }
}

}  // namespace
}  // namespace tp::request

namespace tp {

nlohmann::json parse_request(std::string_view line) {
  std::string_view text = trim_white_space(line);
  // Trimming comes first, so a line of only white space counts as an empty request.
  if (text.empty()) throw IntakeFailure(std::string(fixed_text(FixedText::empty_request)));
  if (auto bad = tempera::find_invalid_utf8(text); bad != std::string_view::npos) {
    // bad is an offset into the trimmed text, so bad + 1 gives a one-based byte position within
    // it.
    throw IntakeFailure("Invalid JSON: the request is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
  }
  // The reader would skip a byte-order mark; a request line holds none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw IntakeFailure("Invalid JSON: unexpected byte-order mark (U+FEFF) at the start of the request");
  }
  nlohmann::json request;
  try {
    auto limit_depth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      // The callback receives the current nesting depth and throws once it passes kMaxJsonDepth.
      // Returning true otherwise keeps every value.
      if (depth > kMaxJsonDepth) throw request::TooDeep();
      return true;
    };
    request = nlohmann::json::parse(text.begin(), text.end(), limit_depth);
  } catch (const request::TooDeep& e) {
    throw IntakeFailure(std::string("Invalid JSON: ") + e.what());
  } catch (const nlohmann::json::exception& e) {
    throw IntakeFailure("Invalid JSON: " + json_reader_text(e));
  }
  // A valid scalar or array at the top level is still refused; for example, "[1]" gives "got an
  // array".
  if (!request.is_object()) {
    throw IntakeFailure(std::string("Invalid request: expected a JSON object, got ") + request::type_name(request));
  }
  return request;
}

std::string json_reader_text(const std::exception& e) { return request::reader_description(e); }

Envelope read_envelope(const nlohmann::json& request, Protocol protocol) {
  Envelope envelope;
  if (const auto* op = present_member(request, "op")) {
    if (!op->is_string()) {
      // Protocol 2 uses the wrong-value grammar with "op" as the field. Protocol 1 keeps its own
      // text, which names only the type.
      if (protocol == Protocol::v2) throw IntakeFailure(wrong_value_text("op", "a text", *op), "op");
      throw IntakeFailure(std::string("Invalid request: \"op\" must be a text, got ") + request::type_name(*op));
    }
    // Lower-casing lets "Generate" and "generate" name the same op.
    envelope.op = lower_case(op->get_ref<const std::string&>());
  }
  if (const auto* host = present_member(request, "host")) {
    // A host that is not text is kept as its JSON text, so 42 becomes "42".
    envelope.host = host->is_string() ? host->get<std::string>() : host->dump();
    // The channel target would end at the NUL and name another host.
    if (envelope.host.find('\0') != std::string::npos) throw IntakeFailure(nul_refusal("host"), "host");
  }
  auto port = request.find("port");
  // A missing "port" is passed as nullptr, which gives the default port.
  envelope.port = port_from_json(port == request.end() ? nullptr : &*port);
  return envelope;
}

}  // namespace tp
