// The failure texts that hosts of the first protocol compare whole, in one
// table. Both protocols answer with them; they never change.
#pragma once

#include <string_view>

namespace tp {

enum class FixedText {
  no_input,            // no request line at all
  empty_request,       // a blank request line
  reference_outside,   // a reference image outside the temporary directories
  no_images,           // a generation that ended without an image
  output_not_written,  // followed by the output path
};

std::string_view fixed_text(FixedText which);

}  // namespace tp
