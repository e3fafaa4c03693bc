// Image file formats in memory: PNG, JPEG and WebP bytes to and from RgbImage.
//
// Decoding gives 8-bit RGB whatever the file holds: alpha is dropped without
// blending (colours are kept as stored), a palette is expanded, grey is
// replicated to three channels, 16-bit samples keep their high byte, CMYK
// JPEG is converted, an animated file gives its first frame, and orientation
// metadata is ignored (rows stay in stored order). Every failure throws
// tempera::Error; a picture above kMaxImageBytes of RGB is refused before it
// is decoded.
//
// Threads: every function here may run on several threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tempera/image.h"

namespace tempera {

enum class ImageFormat { kPng, kJpeg, kWebp };

// "PNG", "JPEG" or "WebP".
const char* image_format_name(ImageFormat format);

// The format that the leading bytes announce, or nullopt for none of the three.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// Decodes a PNG, JPEG or WebP file held in `bytes`, recognised by its leading
// bytes. Throws tempera::Error for anything else, and for broken or truncated
// data with the decoding library's reason.
RgbImage decode_image(std::string_view bytes);

// Decodes `bytes` as decode_image does, in a child process that holds none
// of the caller's state, for a picture that the caller has found (in its
// header) to be `width` x `height` pixels: one of another size fails, and so
// does one above kMaxImageBytes of RGB, before anything is decoded. A stop
// requested on `stop`, or `deadline` when one is given, kills the child at
// once (tempera::Error with cause stopped: "decoding cancelled by a stop
// request", "decoding did not finish before the deadline"), and a decoder
// that runs far past the time its picture needs is killed too. A picture
// that cannot be decoded fails with the format and the size, without the
// decoder's own reason.
RgbImage decode_image_in_child(std::string_view bytes, int width, int height, std::stop_token stop = {},
                               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Encodes `image` as a whole file: PNG (lossless), JPEG (quality 95, 4:4:4)
// or WebP (lossy, quality 95). Throws tempera::Error for an empty image or
// one the format cannot hold.
std::string encode_image(const RgbImage& image, ImageFormat format);

}  // namespace tempera
