#include "images/tensor_encoding.h"

#include "answer/failure_answer.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/quoted_text.h"

namespace tp::tensor_encoding {
namespace {

// The tensor decoded; a tensor that cannot be decoded is the server's fault.
tempera::RgbImage decoded_tensor(std::string_view tensor, const std::stop_token& stop) {
  return at_site(FailureSite::server_image, [&] { return tempera::nnc_tensor_to_image(tensor, {}, stop); });
}

std::string encoded_for(const std::string& path, const tempera::RgbImage& image, tempera::ImageFormat format) {
  try {
    return tempera::encode_image(image, format);
  } catch (const tempera::Error& e) {
    throw tempera::Error("cannot write image '" + tempera::quoted_path(path) + "': " + e.what(), e.cause());
  }
}

}  // namespace
}  // namespace tp::tensor_encoding

namespace tp {

std::string encoded_tensor(const std::string& path, std::string_view tensor, const std::stop_token& stop) {
  tempera::RgbImage image = tensor_encoding::decoded_tensor(tensor, stop);
  return tensor_encoding::encoded_for(path, image, tempera::image_format_for_path(path));
}

std::string encoded_tensor(const std::string& path, std::string_view tensor, tempera::ImageFormat format,
                           const std::stop_token& stop) {
  return tensor_encoding::encoded_for(path, tensor_encoding::decoded_tensor(tensor, stop), format);
}

}  // namespace tp
