#include "support/pictures.h"

#include <cstdint>

#include "tempera/image_file.h"

namespace testing_support {

tempera::RgbImage picture(int width, int height) {
  tempera::RgbImage image(width, height);
  for (std::size_t i = 0; i < image.size_bytes(); ++i) image.data()[i] = static_cast<std::uint8_t>(i * 13);
  return image;
}

std::string encoded_picture(int width, int height, tempera::ImageFormat format) {
  return tempera::encode_image(picture(width, height), format);
}

void write_picture(const std::filesystem::path& path, int width, int height) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  tempera::write_image_file(path, picture(width, height));
}

}  // namespace testing_support
