/*
 * Writes generated images to disk. Each entry of images is either an encoded picture, copied byte
 * for byte, or an NNC tensor that nnc_tensor_to_image decodes into the file. save writes one entry
 * chosen by a possibly negative index, and save_all writes every entry under numbered names in one
 * directory. Both expand a leading home path and create the needed directories first.
 */
#include "tempera/generation_result.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "tempera/error.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"

namespace tempera::generation_result {
namespace {

// Writes one image by the content rule; returns true when it went through
// unchanged, false when it was decoded from a tensor.
bool write_image(const std::string& path, std::string_view image, const std::stop_token& stop) {
  // Bytes that pass is_png_or_jpeg are written as they are, and anything else goes to the tensor
  // decoder.
  if (is_png_or_jpeg(image)) {
    write_file(path, image);
    return true;
  }
  nnc_tensor_to_image(image, path, stop);
  return false;
}

}  // namespace
}  // namespace tempera::generation_result

namespace tempera {

// Checks only the first four or two bytes, a shorter test than sniff_image_format uses.
bool is_png_or_jpeg(std::string_view bytes) { return bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8"); }

void GenerationResult::save(std::string_view path, std::int64_t index, bool verbose, std::stop_token stop) const {
  const auto count = static_cast<std::int64_t>(images.size());
  // An index past the end is not an error: it only prints a note when verbose.
  if (index >= count) {
    if (verbose) std::cout << "No image at index " << index << " (got " << count << " images)" << std::endl;
    return;
  }
  std::string expanded = expand_home(path);
  make_directories(std::filesystem::path(expanded).parent_path());
  // Negative indexes count from the end, and those below -count throw, after the directories have
  // already been made.
  if (index < -count) {
    throw Error("image index " + std::to_string(index) + " out of range for " + std::to_string(count) + " images",
                ErrorCause::invalid_input);
  }
  // For example, index -1 with 3 images picks images[2].
  const std::string& image = images[static_cast<std::size_t>(index < 0 ? index + count : index)];
  bool unchanged = generation_result::write_image(expanded, image, stop);
  if (verbose) {
    std::cout << "Saved: " << display_path(expanded);
    if (unchanged) {
      std::cout << " (" << image.size() << " bytes)" << std::endl;
    } else {
      std::cout << " (decoded from NNC tensor)" << std::endl;
    }
  }
}

void GenerationResult::save_all(std::string_view directory, std::string_view prefix, bool verbose,
                                std::stop_token stop) const {
  std::string expanded = expand_home(directory);
  make_directories(expanded);
  for (std::size_t i = 0; i < images.size(); ++i) {
    char number[32];
    // Names are zero-padded to three digits, so prefix "img" and i = 7 give img_007.png; the .png
    // suffix is used whatever the entry holds.
    std::snprintf(number, sizeof number, "_%03zu.png", i);
    std::string path = (std::filesystem::path(expanded) / (std::string(prefix) + number)).string();
    generation_result::write_image(path, images[i], stop);
    if (verbose) std::cout << "Saved: " << display_path(path) << std::endl;
  }
}

}  // namespace tempera
