/*
 * Identifies PNG, JPEG and WebP data by its leading bytes and routes decoding and encoding to the
 * per-format functions. Unknown data and empty images become invalid_input errors.
 */
#include "tempera/image_codec.h"

#include <cstring>

#include "image_formats.h"
#include "tempera/error.h"

namespace tempera {

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kWebp:
      return "WebP";
  }
  // Reached only for values outside the three enumerators.
  return "unknown";
}

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageFormat::kPng;
  if (bytes.starts_with("\xff\xd8\xff")) return ImageFormat::kJpeg;
  // WebP data sits in a RIFF container, so the format tag is checked at bytes 8 to 11, which needs
  // at least 12 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::kWebp;
  return std::nullopt;
}

RgbImage decode_image(std::string_view bytes) {
  std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (!format) throw Error("unknown image format: the data is not a PNG, JPEG or WebP file", ErrorCause::invalid_input);
  switch (*format) {
    case ImageFormat::kPng:
      return decode_png(bytes);
    case ImageFormat::kJpeg:
      return decode_jpeg(bytes);
    case ImageFormat::kWebp:
      return decode_webp(bytes);
  }
  throw Error("unknown image format", ErrorCause::invalid_input);
}

std::string encode_image(const RgbImage& image, ImageFormat format) {
  // Empty images are refused here, before any encoder runs, so the message can name the requested
  // format.
  if (image.empty())
    throw Error(std::string("cannot encode ") + image_format_name(format) + " image: it is empty",
                ErrorCause::invalid_input);
  switch (format) {
    case ImageFormat::kPng:
      return encode_png(image);
    case ImageFormat::kJpeg:
      // JPEG and WebP are both written at quality 95, while PNG takes no quality.
      return encode_jpeg(image, 95);
    case ImageFormat::kWebp:
      return encode_webp(image, 95.0f);
  }
  throw Error("unknown image format", ErrorCause::invalid_input);
}

}  // namespace tempera
