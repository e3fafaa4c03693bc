// NNC tensor blobs: reference images to the server, generated images back.
//
// A blob is a 68-byte header (identifier, type, format, datatype, reserved,
// twelve dimension words; little-endian) and the tensor's data. The encoder
// writes raw half-precision pixels, p * 2 / 255 - 1 per channel, shaped
// 1 x H x W x 3 (NHWC). The decoder skips the header unread and expects an
// fpzip stream of float or double values behind it. Failures throw
// tempera::Error.
//
// Threads: every function here may run on several threads at once. Decoding
// runs fpzip in a child process forked from the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tempera/image.h"

namespace tempera {

inline constexpr std::int32_t CCV_TENSOR_CPU_MEMORY = 1;
inline constexpr std::int32_t CCV_TENSOR_FORMAT_NHWC = 2;
inline constexpr std::int32_t CCV_16F = 0x20000;
inline constexpr std::int32_t CCV_32F = 0x4000;
inline constexpr int CCV_NNC_MAX_DIM_ALLOC = 12;
// 4 + (4 + CCV_NNC_MAX_DIM_ALLOC) * 4.
inline constexpr std::size_t kNncHeaderBytes = 68;

// The image file at `image_path` (PNG, JPEG or WebP) as a blob of
// 68 + 6 * W * H bytes. When both targets are given and non-zero the picture
// is first resampled (Lanczos-3, stretched) to exactly target_width x
// target_height; otherwise it keeps its own size. The same file and targets
// always give the same bytes. The file is read as read_image_file reads it
// (tempera/image_file.h): a regular file of at most kMaxImageFileBytes,
// opened once without waiting. Throws for an unreadable file, a file that is
// no regular one or too large, a negative target or a target above
// kMaxImageBytes.
std::string image_to_nnc_tensor(const std::filesystem::path& image_path, std::optional<int> target_width = std::nullopt,
                                std::optional<int> target_height = std::nullopt);

// The same for a picture in memory.
std::string rgb_to_nnc_tensor(const RgbImage& image, std::optional<int> target_width = std::nullopt,
                              std::optional<int> target_height = std::nullopt);

// Decodes a blob from the server into RGB and, when `output_path` is not
// empty, saves it there in the format its extension names (see
// tempera/image_file.h). Values v become bytes as (v + 1) * 255 / 2 in the
// stream's precision, clamped to 0..255 and truncated; NaN becomes 0. The
// stream's extents are, fastest first: channel (3 = RGB, 1 = grey, 4 = RGB
// and one ignored), column, row, image; only image 0 is taken. Throws for a
// blob of 68 bytes or fewer, a body that is no complete fpzip stream, other
// channel counts, or more than kMaxImageBytes of values. A stop requested
// on `stop` while the values are decoded (a corrupt stream can keep fpzip
// busy for many seconds) kills the decoding process at once, and the call
// throws tempera::Error "decoding cancelled by a stop request"; so does a
// token stopped before the call. Likewise at `deadline`, when one is given:
// "decoding did not finish before the deadline" (both with cause stopped).
// Nothing is written then. Decoding gets processor time in proportion to the
// blob's size, as much as the densest valid stream of that size could need,
// so a corrupt blob costs seconds for each 10 kB, however many values its
// header claims.
RgbImage nnc_tensor_to_image(std::string_view tensor_data, const std::filesystem::path& output_path = {},
                             std::stop_token stop = {},
                             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tempera
