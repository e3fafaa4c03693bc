// Images from a hostile server: small messages that cost a decoder far more
// than their size.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// A tensor blob of `bytes` in all: the 68-byte header and an fpzip stream
// whose header claims 3 x `width` x `height` float values, followed by
// zeros. fpzip decodes it value after value, far slower than a valid stream
// of its size (seconds for each ten million values), and finds it corrupt at
// the end.
std::string slow_tensor(int width, int height, std::size_t bytes);

// A valid PNG file of `width` x `height` black RGB pixels: about a
// thousandth of the bytes it decodes to.
std::string png_bomb(int width, int height);

}  // namespace testing_support
