// Image files on disk: the one place where the library reads or writes them.
//
// Reading recognises PNG, JPEG and WebP by their leading bytes, whatever the
// file is called, and converts to RGB as tempera/image_codec.h says. Writing
// picks the format from the path's extension, case-insensitively: .png,
// .jpg/.jpeg or .webp. Failures throw tempera::Error naming the path.
//
// Threads: every function here may run on several threads at once (two
// writes of one path race, as any two writers of a file do).
#pragma once

#include <cstdint>
#include <filesystem>

#include "tempera/image.h"
#include "tempera/image_codec.h"

namespace tempera {

// The largest image file the library reads (512 MiB, far above any encoded
// picture it could decode within kMaxImageBytes).
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{512} << 20;

// The decoded picture in the file at `path`, which must be a regular file of
// at most kMaxImageFileBytes. The file is opened once, without waiting, and
// its kind and size are checked on what was opened: a FIFO, a device or a
// directory is refused without reading it.
RgbImage read_image_file(const std::filesystem::path& path);

// The format that the extension of `path` names. Throws tempera::Error naming
// the extension when it is none of .png, .jpg, .jpeg and .webp.
ImageFormat image_format_for_path(const std::filesystem::path& path);

// Encodes `image` in the format of the path's extension and writes the file
// whole: into a new file beside it, renamed over any old one once complete,
// so a failure leaves an old file as it was. The directory must exist.
void write_image_file(const std::filesystem::path& path, const RgbImage& image);

}  // namespace tempera
