#include "tempera_internal/one_line.h"

#include <cstdint>

#include "tempera_internal/utf8.h"

namespace tempera {
namespace one_line_detail {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void append_escaped(std::string& out, std::uint32_t code) {
  switch (code) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    }
  }
}

}  // namespace one_line_detail

std::string one_line(std::string_view text) {
  using namespace one_line_detail;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = decode_utf8(text, i, code);
    if (length == 0) {
      out += kReplacement;
      i += 1;
    } else if (is_control(code)) {
      append_escaped(out, code);
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace tempera
