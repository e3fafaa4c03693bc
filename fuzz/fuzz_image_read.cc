// Arbitrary bytes as an image file: a decoded RGB picture or a
// tempera::Error, never a crash or another exception. Decoded pictures also
// go through the encoder with a small odd target size. The same bytes go
// through the header reader that sizes the images a server sends; for a PNG
// both must agree on the size. The recipe reader scans the same bytes; a
// recipe stored in a picture that holds none reads back as stored.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "images/image_header.h"
#include "tempera/error.h"
#include "tempera/image_codec.h"
#include "tempera/image_recipe.h"
#include "tempera/nnc_tensor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<tp::ImageHeader> header = tp::read_image_header(bytes);
  try {
    tempera::RgbImage image = tempera::decode_image(bytes);
    if (image.empty()) std::abort();
    if (header && header->format == "png" &&
        (header->width != static_cast<std::uint32_t>(image.width()) ||
         header->height != static_cast<std::uint32_t>(image.height()))) {
      std::abort();
    }
    if (image.size_bytes() <= (std::size_t{1} << 22)) {
      const std::string blob = tempera::rgb_to_nnc_tensor(image, 7, 5);
      if (blob.size() != tempera::kNncHeaderBytes + 6 * 7 * 5) std::abort();
    }
  } catch (const tempera::Error&) {
  }
  try {
    if (!tempera::find_recipe(bytes)) {
      const std::string recipe = R"({"prompt": "a <fox> & \u00e9"})";
      if (tempera::find_recipe(tempera::embed_recipe(bytes, recipe)) != recipe) std::abort();
    }
  } catch (const tempera::Error&) {
  }
  return 0;
}
