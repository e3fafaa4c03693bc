// The early check of a protocol-2 reference image: what the file is, before
// anything is made or sent.
#pragma once

#include <string>

namespace tp {

// Throws the "reference_image" Failure (field "reference_image_path") that
// the run would meet later for what the file at `path` is: missing, no
// regular file (a FIFO, a device, a directory: refused without opening
// it), unreadable, larger than the library reads, or bytes that start as no
// PNG, JPEG or WebP file. Reads at most the first few bytes.
void check_reference_file(const std::string& path);

}  // namespace tp
