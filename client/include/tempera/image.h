// RgbImage: an 8-bit RGB picture in memory.
//
// Rows run top to bottom, each width * 3 bytes (R, G, B per pixel) with no
// padding. The image owns its pixels; moves are cheap, copies duplicate them.
// Sizes are bounded by kMaxImageBytes so that no input can make the library
// allocate more than that for one picture.
//
// Threads: a plain value; several threads may read one image at once, none
// while another writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tempera {

// The largest decoded RGB picture the library accepts (1 GiB, far above any
// real photo); larger ones are refused before anything is allocated.
inline constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;

class RgbImage {
 public:
  // An empty image (0 x 0).
  RgbImage() = default;
  // A width x height image whose pixels are not initialised. Throws
  // tempera::Error when a size is negative or width * height * 3 passes
  // kMaxImageBytes, or when memory runs out.
  RgbImage(int width, int height);

  RgbImage(const RgbImage& other);
  RgbImage& operator=(const RgbImage& other);
  RgbImage(RgbImage&&) noexcept = default;
  RgbImage& operator=(RgbImage&&) noexcept = default;

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  // width * 3.
  std::size_t row_bytes() const { return static_cast<std::size_t>(width_) * 3; }
  // row_bytes() * height.
  std::size_t size_bytes() const { return row_bytes() * static_cast<std::size_t>(height_); }

  std::uint8_t* data() { return pixels_.get(); }
  const std::uint8_t* data() const { return pixels_.get(); }
  std::uint8_t* row(int y) { return pixels_.get() + row_bytes() * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const { return pixels_.get() + row_bytes() * static_cast<std::size_t>(y); }

  // Same size and same pixels.
  friend bool operator==(const RgbImage& a, const RgbImage& b);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[], Free> pixels_;
};

// Checks a picture size before anything is allocated for it: throws
// tempera::Error "<what>: <width>x<height> pixels is too large (...)" above
// kMaxImageBytes of RGB, or "... is not a valid size" when a side is not
// positive.
void check_image_size(long long width, long long height, const char* what);

}  // namespace tempera
