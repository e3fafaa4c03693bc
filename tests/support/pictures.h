// Small pictures for tests: every pixel set, the bytes varying across the
// picture, so that each format's encoder has something to encode.
#pragma once

#include <filesystem>
#include <string>

#include "tempera/image.h"
#include "tempera/image_codec.h"

namespace testing_support {

// A picture of `width` × `height` pixels.
tempera::RgbImage picture(int width, int height);

// That picture encoded in `format`.
std::string encoded_picture(int width, int height, tempera::ImageFormat format);

// That picture written to `path` in the format its extension names, with the
// directories it lies in.
void write_picture(const std::filesystem::path& path, int width, int height);

}  // namespace testing_support
