#include "tempera_internal/one_line.h"

#include <cstdint>

#include "tempera_internal/utf8.h"

namespace tempera {

std::string one_line(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = decode_utf8(text, i, code);
    // Length 0 means no valid sequence starts here; replacing a single byte resumes decoding at
    // the next one.
    if (length == 0) {
      out += kReplacement;
      i += 1;
      continue;
    }
    i += length;
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (!control) {
      out.append(text, i - length, length);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    }
  }
  return out;
}

}  // namespace tempera
