// The checks an output path passes before anything is made for it: the run
// creates no directory and no file for a request that fails them.
#pragma once

#include <string>

#include "tempera/image_codec.h"

namespace tp {

// Checks `path` (home-expanded) as the target of image 0, creating nothing,
// and gives the format its name asks for (output_format.h). Throws Failure
// ("output", field "output_path"):
//   - when the name's extension names no format the program writes:
//     Unsupported output format ".tiff" (the program writes .png, .jpg, .jpeg and .webp)
//   - when something exists at the path: it is a directory, or neither it
//     nor its directory takes a write;
//   - otherwise: the nearest existing ancestor of its directory is no
//     directory, or one this process cannot create entries in.
tempera::ImageFormat check_output_path(const std::string& path);

}  // namespace tp
