/*
 * Checks image dimensions against a byte limit and gives RgbImage value semantics: construction
 * allocates the pixel buffer after the check, copies duplicate it, and equality compares size and
 * then raw bytes.
 */
#include "tempera/image.h"

#include <cstring>
#include <string>

#include "big_buffer.h"
#include "tempera/error.h"

namespace tempera {

void check_image_size(long long width, long long height, const char* what) {
  std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0)
    throw Error(std::string(what) + ": " + size + " is not a valid size", ErrorCause::invalid_input);
  // The pixel limit is a third of the byte limit, as the message counts the limit in bytes of RGB.
  constexpr long long kMaxPixels = static_cast<long long>(kMaxImageBytes / 3);
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
    throw Error(std::string(what) + ": " + size + " is too large (the limit is " +
                    std::to_string(kMaxImageBytes >> 20) + " MiB of RGB)",
                ErrorCause::invalid_input);
  }
}

RgbImage::RgbImage(int width, int height) {
  // A zero side gives an empty image with no buffer unless the other side is negative: 0x5 is
  // empty, but 0x-1 throws.
  if (width == 0 || height == 0) {
    if (width < 0 || height < 0) check_image_size(width, height, "cannot create image");
    return;
  }
  check_image_size(width, height, "cannot create image");
  width_ = width;
  height_ = height;
  pixels_.reset(static_cast<std::uint8_t*>(allocate_big(size_bytes())));
}

RgbImage::RgbImage(const RgbImage& other) : RgbImage(other.width_, other.height_) {
  if (!empty()) std::memcpy(data(), other.data(), size_bytes());
}

RgbImage& RgbImage::operator=(const RgbImage& other) {
  // Builds a full copy first and then assigns it over *this, skipping the work for
  // self-assignment.
  if (this != &other) *this = RgbImage(other);
  return *this;
}

bool operator==(const RgbImage& a, const RgbImage& b) {
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  // Two empty images of equal dimensions compare equal without touching their data.
  return a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

}  // namespace tempera
