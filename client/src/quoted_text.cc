#include "tempera_internal/quoted_text.h"

#include <limits.h>

namespace tempera {
namespace quoted_text_detail {

// The length in bytes of the character that starts with `lead`, as its lead
// byte announces it; 1 for a byte that starts none.
std::size_t announced_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// The length of the character at text[i]: its announced length when every
// byte after the lead is a continuation byte, else 1.
std::size_t character_length(std::string_view text, std::size_t i) {
  std::size_t length = announced_length(static_cast<unsigned char>(text[i]));
  if (length > text.size() - i) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace quoted_text_detail

std::string quoted_text(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size(); ++count) {
    if (count == kMaxQuotedCodePoints) return std::string(text.substr(0, end)).append(kCutMark);
    end += quoted_text_detail::character_length(text, end);
  }
  return std::string(text);
}

std::string quoted_path(std::string_view path) {
  if (path.size() < PATH_MAX) return std::string(path);
  return quoted_text(path);
}

}  // namespace tempera
