// The image format that an output file's name asks for.
#pragma once

#include <optional>
#include <string>

#include "tempera/image_codec.h"

namespace tp {

// The format that the extension of the file name in `path` names: ".png",
// ".jpg", ".jpeg" or ".webp" in any case, and PNG for a name without one.
// Unset for any other extension.
std::optional<tempera::ImageFormat> output_format_of(const std::string& path);

// The failure text for a path whose extension names no format we write:
//   Unsupported output format ".tiff" (the program writes .png, .jpg, .jpeg and .webp)
std::string unsupported_format_text(const std::string& path);

}  // namespace tp
