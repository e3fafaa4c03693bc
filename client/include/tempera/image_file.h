// Image files on disk: the one place where the library reads or writes them.
//
// Reading recognises PNG, JPEG and WebP by their leading bytes, whatever the
// file is called, and converts to RGB as tempera/image_codec.h says. Writing
// picks the format from the path's extension, case-insensitively: .png,
// .jpg/.jpeg or .webp. Failures throw tempera::Error naming the path.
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
// at most kMaxImageFileBytes (see tempera::read_regular_file: a FIFO, a device
// or a directory is refused without waiting and without reading it).
RgbImage read_image_file(const std::filesystem::path& path);

// The format that the extension of `path` names. Throws tempera::Error naming
// the extension when it is none of .png, .jpg, .jpeg and .webp.
ImageFormat image_format_for_path(const std::filesystem::path& path);

// Encodes `image` in the format of the path's extension and writes the file
// whole, replacing any file there as tempera::write_file does. The directory
// must exist.
void write_image_file(const std::filesystem::path& path, const RgbImage& image);

}  // namespace tempera
