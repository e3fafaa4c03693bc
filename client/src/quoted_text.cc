#include "tempera_internal/quoted_text.h"

#include <limits.h>

namespace tempera {

std::string quoted_text(std::string_view text) {
  // The length of the character at text[i]: the length its lead byte
  // announces when every byte after the lead is a continuation byte, else 1
  // (also for a byte that starts none).
  auto character_length = [text](std::size_t i) -> std::size_t {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 1;
    if (length > text.size() - i) return 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return length;
  };
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size(); ++count) {
    if (count == kMaxQuotedCodePoints) return std::string(text.substr(0, end)).append(kCutMark);
    end += character_length(end);
  }
  return std::string(text);
}

std::string quoted_path(std::string_view path) {
  if (path.size() < PATH_MAX) return std::string(path);
  return quoted_text(path);
}

}  // namespace tempera
