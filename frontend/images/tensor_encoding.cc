/*
 * Turns a tensor sent by the server into the bytes of an image file, in the format that the path's
 * extension picks or in one the caller gives. Decoding runs inside the server_image site and
 * encoding runs after it, so the two kinds of failure are reported differently. A decoding that
 * the library ends with cause "stopped" is sorted into a caller's stop or the run's deadline, and
 * only the deadline case becomes a DEADLINE_EXCEEDED failure.
 */
#include "images/tensor_encoding.h"

#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/quoted_text.h"

namespace tp::tensor_encoding {
namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The tensor decoded; a tensor that cannot be decoded is the server's fault,
// unless the deadline ended its decoding first.
tempera::RgbImage decoded_tensor(std::string_view tensor, const std::stop_token& stop, const Deadline& deadline) {
  return at_site(FailureSite::server_image, [&] {
    try {
      return tempera::nnc_tensor_to_image(tensor, {}, stop, deadline);
    } catch (const tempera::Error& e) {
      // A stop counts as the deadline's only when the caller's token is not stopped and the clock
      // has reached the deadline; if both hold, the caller's stop wins and the original error is
      // rethrown unchanged.
      if (e.cause() == tempera::ErrorCause::stopped && !stop.stop_requested() && deadline &&
          std::chrono::steady_clock::now() >= *deadline) {
        throw_decoding_past_deadline();
      }
      throw;
    }
  });
}

std::string encoded_for(const std::string& path, const tempera::RgbImage& image, tempera::ImageFormat format) {
  try {
    return tempera::encode_image(image, format);
  } catch (const tempera::Error& e) {
    // The library's cause is kept and the message gains the path, giving "cannot write image
    // '<quoted path>': <library message>".
    throw tempera::Error("cannot write image '" + tempera::quoted_path(path) + "': " + e.what(), e.cause());
  }
}

}  // namespace
}  // namespace tp::tensor_encoding

namespace tp {

std::string encoded_tensor(const std::string& path, std::string_view tensor, const std::stop_token& stop,
                           const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  // The tensor is decoded before the extension is turned into a format.
  tempera::RgbImage image = tensor_encoding::decoded_tensor(tensor, stop, deadline);
  return tensor_encoding::encoded_for(path, image, tempera::image_format_for_path(path));
}

std::string encoded_tensor(const std::string& path, std::string_view tensor, tempera::ImageFormat format,
                           const std::stop_token& stop,
                           const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  return tensor_encoding::encoded_for(path, tensor_encoding::decoded_tensor(tensor, stop, deadline), format);
}

void throw_decoding_past_deadline() {
  // The field is left empty, and the failure is only answered, not reported elsewhere.
  throw Failure(FailureCode::of_status(tempera::StatusCode::DEADLINE_EXCEEDED),
                "decoding the server's image did not finish within \"timeout\"", {}, Failure::Report::answer_only);
}

}  // namespace tp
