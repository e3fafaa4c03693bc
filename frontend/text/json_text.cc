#include "text/json_text.h"

#include <cstdint>

#include "tempera_internal/decimal_text.h"
#include "tempera_internal/utf8.h"

namespace tp::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace
}  // namespace tp::json_text

namespace tp {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code;
    std::size_t length = tempera::decode_utf8(text, i, code);
    // An invalid byte becomes U+FFFD and only that byte is consumed, so decoding resumes at the
    // next byte.
    if (length == 0) {
      code = 0xFFFD;
      length = 1;
    }
    i += length;
    switch (code) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (code >= 0x20 && code < 0x7F) {
      out += static_cast<char>(code);
    } else if (code > 0xFFFF) {
      // Characters above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
      // 0xD83D and 0xDE00.
      code -= 0x10000;
      json_text::append_u_escape(out, 0xD800 + (code >> 10));
      json_text::append_u_escape(out, 0xDC00 + (code & 0x3FF));
    } else {
      json_text::append_u_escape(out, code);
    }
  }
  out += '"';
}

std::string format_real(double value) { return tempera::shortest_decimal(value); }

}  // namespace tp
