#include "tempera_internal/secret_mask.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tempera::secret_mask {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool line_break(char c) { return c == '\n' || c == '\r'; }

// A text as the search sees it (lower case, without line breaks, and with
// percent escapes decoded when asked), each of its characters with the
// span of the original text it came from.
struct Folded {
  std::string chars;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) in the original
};

Folded fold(std::string_view text, bool decode_percent) {
  Folded folded;
  folded.chars.reserve(text.size());
  folded.spans.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (line_break(text[i])) {
      ++i;
      continue;
    }
    if (decode_percent && text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      folded.chars += lower(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      folded.spans.emplace_back(i, i + 3);
      i += 3;
      continue;
    }
    folded.chars += lower(text[i]);
    folded.spans.emplace_back(i, i + 1);
    ++i;
  }
  return folded;
}

// Adds the spans of the original text where `needle` occurs in `folded`.
void find_all(const Folded& folded, const std::string& needle,
              std::vector<std::pair<std::size_t, std::size_t>>& found) {
  if (needle.empty()) return;
  for (std::size_t at = folded.chars.find(needle); at != std::string::npos; at = folded.chars.find(needle, at + 1)) {
    found.emplace_back(folded.spans[at].first, folded.spans[at + needle.size() - 1].second);
  }
}

}  // namespace
}  // namespace tempera::secret_mask

namespace tempera {

std::string mask_secret(std::string_view text, std::string_view secret) {
  using namespace secret_mask;
  std::string plain, hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char c : secret) {
    if (!line_break(c)) plain += lower(c);
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  if (plain.empty()) return std::string(text);

  std::vector<std::pair<std::size_t, std::size_t>> found;
  const Folded as_written = fold(text, false);
  find_all(as_written, plain, found);
  find_all(as_written, hex, found);
  find_all(fold(text, true), plain, found);
  if (found.empty()) return std::string(text);

  std::ranges::sort(found);
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size();) {
    auto [begin, end] = found[i];
    for (++i; i < found.size() && found[i].first <= end; ++i) end = std::max(end, found[i].second);
    masked.append(text.substr(copied, begin - copied));
    masked += "***";
    copied = end;
  }
  masked.append(text.substr(copied));
  return masked;
}

}  // namespace tempera
