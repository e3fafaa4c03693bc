// The reference image of a generation request: an uncompressed
// half-precision NNC tensor blob, checked and turned back into pixels.
#pragma once

#include <stdexcept>
#include <string_view>

#include "tempera/image.h"

namespace standin {

// A reference the server refuses; what() is the detail for INVALID_ARGUMENT.
class BadReference : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The blob's pixels, after checking its header of kNncHeaderBytes
// (identifier 0, CPU memory, NHWC, 16-bit floats, dimensions 1 x height x
// width x 3) and its size. Throws BadReference naming what does not fit.
tempera::RgbImage decode_reference_blob(std::string_view blob, int width, int height);

}  // namespace standin
