/*
 * Reads and writes image files. Reading caps the file size, decodes by content and prefixes errors
 * with the quoted path. Writing picks the format from the extension and writes the file only after
 * encoding has succeeded.
 */
#include "tempera/image_file.h"

#include <string>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tempera::image_file {
namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace
}  // namespace tempera::image_file

namespace tempera {

RgbImage read_image_file(const std::filesystem::path& path) {
  std::string bytes = read_regular_file(path, kMaxImageFileBytes);
  try {
    return decode_image(bytes);
  } catch (const Error& e) {
    // The original cause is kept, so callers can still tell invalid input from other failures.
    throw Error("cannot read image '" + quoted_path(path.native()) + "': " + e.what(), e.cause());
  }
}

ImageFormat image_format_for_path(const std::filesystem::path& path) {
  // Matching ignores case, so photo.JPG gives JPEG; a name such as .png alone has no extension
  // under std::filesystem and is rejected.
  const std::string extension = path.extension().string();
  const std::string lower = image_file::lower_ascii(extension);
  if (lower == ".png") return ImageFormat::kPng;
  if (lower == ".jpg" || lower == ".jpeg") return ImageFormat::kJpeg;
  if (lower == ".webp") return ImageFormat::kWebp;
  std::string named =
      extension.empty() ? "no file extension" : "unsupported file extension '" + quoted_text(extension) + "'";
  throw Error("cannot write image '" + quoted_path(path.native()) + "': " + named + " (use .png, .jpg, .jpeg or .webp)",
              ErrorCause::invalid_input);
}

void write_image_file(const std::filesystem::path& path, const RgbImage& image) {
  // The format is settled first, so a bad extension fails before any encoding work.
  const ImageFormat format = image_format_for_path(path);
  std::string bytes;
  try {
    bytes = encode_image(image, format);
  } catch (const Error& e) {
    throw Error("cannot write image '" + quoted_path(path.native()) + "': " + e.what(), e.cause());
  }
  write_file(path, bytes);
}

}  // namespace tempera
