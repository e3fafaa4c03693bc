/*
 * Rewrites `text` so each occurrence of `input` shows as tempera::quoted_text(input).
 */
#include "text/input_quotes.h"

#include "tempera_internal/quoted_text.h"

namespace tp {

std::string with_input_cut(std::string_view text, std::string_view input) {
  const std::string shown = tempera::quoted_text(input);
  // When the quoted form is as long as the input, `text` is returned unchanged.
  if (shown.size() == input.size()) return std::string(text);
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t found = text.find(input, at);
    if (found == std::string_view::npos) return out.append(text.substr(at));
    out.append(text.substr(at, found - at)).append(shown);
    // The search resumes past the match, so replacements never overlap.
    at = found + input.size();
  }
}

}  // namespace tp
