#include "images/image_header.h"

namespace tp::image_header {
namespace {

std::uint32_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) {
  return byte_at(bytes, at) << 8 | byte_at(bytes, at + 1);
}
std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  return big_endian_16(bytes, at) << 16 | big_endian_16(bytes, at + 2);
}
std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
  return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8;
}
std::uint32_t little_endian_24(std::string_view bytes, std::size_t at) {
  return little_endian_16(bytes, at) | byte_at(bytes, at + 2) << 16;
}

std::optional<ImageHeader> sized(std::string_view format, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return ImageHeader{format, width, height};
}

// Signature, then the first chunk: length 13, "IHDR", width, height.
std::optional<ImageHeader> png_header(std::string_view bytes) {
  if (bytes.size() < 24 || big_endian_32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  std::uint32_t width = big_endian_32(bytes, 16), height = big_endian_32(bytes, 20);
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
  return sized("png", width, height);
}

// Start-of-frame markers: C0-CF less C4 (Huffman tables), C8 (reserved) and
// CC (arithmetic conditioning).
bool is_start_of_frame(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers from the start of image on, each segment skipped by its length,
// until a start-of-frame: precision, height, width.
std::optional<ImageHeader> jpeg_header(std::string_view bytes) {
  std::size_t at = 2;
  for (;;) {
    if (at >= bytes.size() || byte_at(bytes, at) != 0xFF) return std::nullopt;
    while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) return std::nullopt;
    std::uint32_t marker = byte_at(bytes, at++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return std::nullopt;
    if (at + 2 > bytes.size()) return std::nullopt;
    std::uint32_t length = big_endian_16(bytes, at);
    if (length < 2) return std::nullopt;
    if (is_start_of_frame(marker)) {
      if (length < 7 || at + 7 > bytes.size()) return std::nullopt;
      return sized("jpeg", big_endian_16(bytes, at + 5), big_endian_16(bytes, at + 3));
    }
    at += length;
  }
}

// "RIFF", size, "WEBP", then the first chunk's tag, size and data.
std::optional<ImageHeader> webp_header(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.substr(8, 4) != "WEBP") return std::nullopt;
  std::string_view tag = bytes.substr(12, 4);
  const std::size_t data = 20;
  if (tag == "VP8 ") {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    if (bytes.size() < data + 10 || bytes.substr(data + 3, 3) != "\x9D\x01\x2A") return std::nullopt;
    return sized("webp", little_endian_16(bytes, data + 6) & 0x3FFF, little_endian_16(bytes, data + 8) & 0x3FFF);
  }
  if (tag == "VP8L") {
    // Signature 2F, then width - 1 and height - 1 in 14 bits each.
    if (bytes.size() < data + 5 || byte_at(bytes, data) != 0x2F) return std::nullopt;
    std::uint32_t bits = little_endian_16(bytes, data + 1) | little_endian_16(bytes, data + 3) << 16;
    return sized("webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (tag == "VP8X") {
    // Flags and reserved (4 bytes), then canvas width - 1 and height - 1 in
    // 24 bits each.
    if (bytes.size() < data + 10) return std::nullopt;
    return sized("webp", little_endian_24(bytes, data + 4) + 1, little_endian_24(bytes, data + 7) + 1);
  }
  return std::nullopt;
}

}  // namespace
}  // namespace tp::image_header

namespace tp {

std::optional<ImageHeader> read_image_header(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return image_header::png_header(bytes);
  if (bytes.starts_with("\xFF\xD8")) return image_header::jpeg_header(bytes);
  if (bytes.starts_with("RIFF")) return image_header::webp_header(bytes);
  return std::nullopt;
}

}  // namespace tp
