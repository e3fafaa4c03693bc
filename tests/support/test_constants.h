// Values that several test files share.
#pragma once

#include <chrono>
#include <string>

namespace testing_support {

// How long a test waits for what must happen: never reached when it does,
// so a loaded machine only makes a passing test slower.
inline constexpr std::chrono::seconds kBound{10};

// The first bytes of a PNG file and of a JPEG file (its start-of-image
// marker): enough for the library to tell an image's format by.
inline const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
inline const std::string kJpegStart = "\xFF\xD8";

// The first 24 bytes of a PNG picture of 1 × 1 pixels: its signature and the
// start of its header chunk, which tell its format and size.
inline const std::string kPngHeader1x1 = kPngSignature + std::string("\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01", 16);

}  // namespace testing_support
