// The format and size an image file announces in its header, read from its
// bytes without decoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tp {

struct ImageHeader {
  std::string_view format;  // "png", "jpeg" or "webp"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The header of PNG (IHDR), JPEG (the first start-of-frame marker before
// the scan) or WebP (VP8, VP8L or VP8X) bytes. std::nullopt when the bytes
// are none of these, or when the header is cut short, malformed or gives a
// width or height of 0. Reads only what the header needs; never throws.
std::optional<ImageHeader> read_image_header(std::string_view bytes);

}  // namespace tp
