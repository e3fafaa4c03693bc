/*
 * Maps each FixedText to its text through one table that is indexed by the enumerator's value. The
 * compile-time check keeps that indexing sound, so a row put out of place stops the build.
 */
#include "answer/fixed_texts.h"

namespace tp::fixed_texts {
namespace {

struct Row {
  FixedText which;
  std::string_view text;
};

constexpr Row kTexts[] = {
    {FixedText::no_input, "No input on stdin"},
    {FixedText::empty_request, "Empty request"},
    {FixedText::reference_outside, "reference_image_path must be under a temporary directory"},
    {FixedText::no_images, "Generation produced no images"},
    {FixedText::output_not_written, "Output file was not written: "},
};

// Holds only while row i carries the enumerator whose value is i. fixed_text relies on this when
// it uses the enumerator directly as the row index.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (static_cast<std::size_t>(kTexts[i].which) != i) return false;
  }
  return true;
}
static_assert(in_order());

}  // namespace
}  // namespace tp::fixed_texts

namespace tp {

std::string_view fixed_text(FixedText which) { return fixed_texts::kTexts[static_cast<std::size_t>(which)].text; }

}  // namespace tp
