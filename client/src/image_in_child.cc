// PNG, JPEG and WebP decoding in a child process (isolated_call.h), for
// pictures from a server: a decoder busy with a huge or hostile picture can
// then be abandoned at once.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "isolated_call.h"
#include "spng_library.h"
#include "tempera/error.h"
#include "tempera/image_codec.h"

namespace tempera::image_in_child {
namespace {

// Bytes of RGB that a second of processor time decodes at least (every
// decoder here gives well over 100 MB a second).
constexpr std::size_t kRgbBytesPerSecond = std::size_t{20} << 20;

// The child's codes for a decoding that failed: 1 + the error's cause.
constexpr int kFirstFailure = 1;

}  // namespace
}  // namespace tempera::image_in_child

namespace tempera {

RgbImage decode_image_in_child(std::string_view bytes, int width, int height, std::stop_token stop,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  const std::optional<ImageFormat> format = sniff_image_format(bytes);
  const std::string what = std::string("invalid ") + (format ? image_format_name(*format) : "") + " image";
  check_image_size(width, height, what.c_str());
  RgbImage image(width, height);
  if (format == ImageFormat::kPng) spng_library();  // opened here, not in the child
  // In the child: the picture, or the cause of its failure.
  auto work = [&](void* out) -> int {
    try {
      UncheckedCall decoders;
      const RgbImage decoded = decode_image(bytes);
      if (decoded.width() != width || decoded.height() != height) {
        return image_in_child::kFirstFailure + static_cast<int>(ErrorCause::invalid_input);
      }
      std::memcpy(out, decoded.data(), decoded.size_bytes());
      return 0;
    } catch (const Error& e) {
      return image_in_child::kFirstFailure + static_cast<int>(e.cause());
    } catch (const std::bad_alloc&) {
      return image_in_child::kFirstFailure + static_cast<int>(ErrorCause::resource);
    }
  };
  IsolationLimits limits;
  limits.cpu_seconds = static_cast<unsigned>(2 + image.size_bytes() / image_in_child::kRgbBytesPerSecond);
  limits.wall_seconds = 2 * limits.cpu_seconds + 2;
  limits.extra_memory = 2 * image.size_bytes() + (std::size_t{256} << 20);
  limits.deadline = deadline;
  const IsolatedResult result = run_isolated(work, image.data(), image.size_bytes(), limits, std::move(stop));
  throw_if_cut_short(result);
  switch (result.end) {
    case IsolatedResult::kReturned: {
      if (result.code == 0) return image;
      const auto cause = static_cast<ErrorCause>(result.code - image_in_child::kFirstFailure);
      if (cause == ErrorCause::resource) throw Error("cannot decode the image: out of memory", cause);
      throw Error(what + ": its data cannot be decoded as a " + std::to_string(width) + "x" + std::to_string(height) +
                      " picture",
                  ErrorCause::invalid_input);
    }
    case IsolatedResult::kCrashed:
      throw Error(what + ": its decoder crashed", ErrorCause::invalid_input);
    case IsolatedResult::kTimedOut:
      throw Error(what + ": its decoder did not finish in time", ErrorCause::invalid_input);
    case IsolatedResult::kStopped:
    case IsolatedResult::kPastDeadline:  // thrown above
    case IsolatedResult::kFailed:
      break;
  }
  throw Error("cannot decode the image: the decoding process failed", ErrorCause::resource);
}

}  // namespace tempera
