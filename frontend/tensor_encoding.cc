#include "tensor_encoding.h"

#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/quoted_text.h"

namespace tp {
namespace {

std::string encoded_for(const std::string& path, const tempera::RgbImage& image, tempera::ImageFormat format) {
  try {
    return tempera::encode_image(image, format);
  } catch (const tempera::Error& e) {
    throw tempera::Error("cannot write image '" + tempera::quoted_path(path) + "': " + e.what());
  }
}

}  // namespace

std::string encoded_tensor(const std::string& path, std::string_view tensor, const std::stop_token& stop) {
  tempera::RgbImage image = tempera::nnc_tensor_to_image(tensor, {}, stop);
  return encoded_for(path, image, tempera::image_format_for_path(path));
}

std::string encoded_tensor(const std::string& path, std::string_view tensor, tempera::ImageFormat format,
                           const std::stop_token& stop) {
  return encoded_for(path, tempera::nnc_tensor_to_image(tensor, {}, stop), format);
}

}  // namespace tp
