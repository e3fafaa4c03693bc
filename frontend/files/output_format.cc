/*
 * Maps the file name at the end of an output path to the image format to write, comparing its
 * extension without regard to ASCII case, and builds the refusal text for any other extension.
 * Both functions take the extension from the last path part only.
 */
#include "files/output_format.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "text/value_text.h"

namespace tp::output_format {
namespace {

std::string extension_of(const std::string& path) {
  return std::filesystem::path(path).filename().extension().string();
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace
}  // namespace tp::output_format

namespace tp {

std::optional<tempera::ImageFormat> output_format_of(const std::string& path) {
  const std::string extension = output_format::lower_case(output_format::extension_of(path));
  // A name with no dot, or only a leading one as in ".hidden", has no extension and gets PNG;
  // "photo." has the extension "." and is refused.
  if (extension.empty() || extension == ".png") return tempera::ImageFormat::kPng;
  if (extension == ".jpg" || extension == ".jpeg") return tempera::ImageFormat::kJpeg;
  if (extension == ".webp") return tempera::ImageFormat::kWebp;
  return std::nullopt;
}

std::string unsupported_format_text(const std::string& path) {
  return "Unsupported output format " + describe_value(nlohmann::json(output_format::extension_of(path))) +
         " (the program writes .png, .jpg, .jpeg and .webp)";
}

}  // namespace tp
