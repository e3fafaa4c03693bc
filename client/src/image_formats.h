// One decoder and one encoder per format, behind tempera/image_codec.h.
#pragma once

#include <string>
#include <string_view>

#include "tempera/image.h"

namespace tempera {

RgbImage decode_png(std::string_view bytes);
std::string encode_png(const RgbImage& image);

RgbImage decode_jpeg(std::string_view bytes);
std::string encode_jpeg(const RgbImage& image, int quality);

RgbImage decode_webp(std::string_view bytes);
std::string encode_webp(const RgbImage& image, float quality);

}  // namespace tempera
