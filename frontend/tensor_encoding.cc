/*
 * Decodes a tensor payload into an RGB image and encodes it in the format chosen from the output
 * path's extension. Decoding errors become a Failure with the server_image code, and encoding
 * errors are rethrown with the quoted path in front.
 */
#include "tensor_encoding.h"

#include "failure.h"
#include "failure_codes.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/quoted_text.h"

namespace tp {

std::string encoded_tensor(const std::string& path, std::string_view tensor, const std::stop_token& stop) {
  tempera::RgbImage image = [&] {
    try {
      return tempera::nnc_tensor_to_image(tensor, {}, stop);
    } catch (const tempera::Error& e) {
      throw Failure(failure_code::server_image, e.what());
    }
  }();
  tempera::ImageFormat format = tempera::image_format_for_path(path);
  try {
    return tempera::encode_image(image, format);
  } catch (const tempera::Error& e) {
    throw tempera::Error("cannot write image '" + tempera::quoted_path(path) + "': " + e.what());
  }
}

}  // namespace tp
