// Image headers read from bytes: what the encoders write, and bytes that
// are cut short or malformed.
#include "images/image_header.h"

#include <gtest/gtest.h>

#include "support/pictures.h"
#include "tempera/image_codec.h"

namespace tp {
namespace image_header_test {

using namespace std::string_literals;
using testing_support::encoded_picture;

// Each case encodes a picture with the codec and reads its header back; sizes such as 300 x 7 and
// 1000 x 2 catch a swapped width and height.
TEST(ImageHeader, WhatTheEncodersWrite) {
  struct Case {
    int width, height;
    tempera::ImageFormat format;
    std::string_view name;
  } cases[] = {
      {1, 1, tempera::ImageFormat::kPng, "png"},   {300, 7, tempera::ImageFormat::kPng, "png"},
      {5, 4, tempera::ImageFormat::kJpeg, "jpeg"}, {640, 65, tempera::ImageFormat::kJpeg, "jpeg"},
      {3, 9, tempera::ImageFormat::kWebp, "webp"}, {1000, 2, tempera::ImageFormat::kWebp, "webp"},
  };
  for (const auto& c : cases) {
    std::optional<ImageHeader> header = read_image_header(encoded_picture(c.width, c.height, c.format));
    // ASSERT stops at the first unreadable case because the checks below dereference the optional;
    // the name and width identify the case.
    ASSERT_TRUE(header) << c.name << " " << c.width;
    EXPECT_EQ(header->format, c.name);
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(header->height, static_cast<std::uint32_t>(c.height));
  }
}

TEST(ImageHeader, OtherWebPChunksAndJpegSegments) {
  // VP8L: signature, then width - 1 and height - 1 in 14 bits each (here 4 x 3).
  std::string lossless = "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\x03\x80\x00\x00"s + std::string(8, '\0');
  // VP8X: canvas 70000 x 2.
  std::string extended = "RIFF\x1a\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x6f\x11\x01\x01\0\0"s;
  // An APP0 segment and fill bytes before a progressive start of frame.
  std::string jpeg =
      "\xFF\xD8\xFF\xE0\0\x04"
      "ab\xFF\xFF\xC2\0\x0b\x08\x01\x02\x03\x04\x01"s;
  // In the JPEG, the APP0 length 4 counts its own two bytes plus "ab", and the second FF is a fill
  // byte before FF C2. The frame header stores height before width, so 01 02 gives 258 and 03 04
  // gives 772.
  struct Case {
    std::string bytes;
    std::string_view format;
    std::uint32_t width, height;
  } cases[] = {{lossless, "webp", 4, 3}, {extended, "webp", 70000, 2}, {jpeg, "jpeg", 772, 258}};
  for (const auto& c : cases) {
    auto header = read_image_header(c.bytes);
    ASSERT_TRUE(header) << c.format;
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
}

// Every input must give no header: empty or truncated bytes, PNGs with a bad first chunk, JPEGs
// that reach their end or scan before a frame header, WebP and RIFF bytes the reader must not
// accept, and other formats.
TEST(ImageHeader, BytesWithoutAReadableHeader) {
  const std::string png = encoded_picture(2, 2, tempera::ImageFormat::kPng);
  const std::string jpeg = encoded_picture(2, 2, tempera::ImageFormat::kJpeg);
  std::string zero_width = png;
  // Offset 16 is the IHDR width field, after the 8-byte signature and the chunk's length and type.
  zero_width.replace(16, 4, "\0\0\0\0"s);
  std::string other_chunk = png;
  // Offset 12 is the first chunk's type, so IHDR no longer comes first.
  other_chunk.replace(12, 4, "IDAT");
  // A 23-byte PNG prefix ends one byte inside the height field, which takes bytes 20 to 23.
  for (const std::string& bytes :
       {std::string(), "\x89PNG\r\n\x1a\nbytes"s, png.substr(0, 23), zero_width, other_chunk, "\xFF\xD8"s,
        "\xFF\xD8\xFF\xD9"s, "\xFF\xD8\xFF\xDA\0\x02"s, jpeg.substr(0, 30),
        "\xFF\xD8\xFF\xE0\xFF\xFF"s,  // a length past the end
        "RIFF\0\0\0\0WEBPVP8 "s, "RIFF\0\0\0\0WEBPVP8 \x0a\0\0\0\0\0\0\x9d\x01\x2b\x01\0\x01\0"s,
        "RIFF\0\0\0\0AVI LIST\0\0\0\0"s, "GIF89a"s, "P6\n1 1\n255\n"s}) {
    EXPECT_FALSE(read_image_header(bytes)) << bytes.size();
  }
}

}  // namespace image_header_test
}  // namespace tp
