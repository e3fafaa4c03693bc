// The stand-in's "generation": a picture made deterministically from the
// seed and the prompt, blended with the reference by the strength.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tempera/image.h"

namespace standin {

// A width x height picture: soft colour bands whose hues come from the seed,
// the prompt and the image's position in the batch.
tempera::RgbImage make_picture(int width, int height, std::uint32_t seed, std::string_view prompt, int batch_index);

// reference * (1 - strength) + picture * strength, strength clamped to 0..1.
void blend_with_reference(tempera::RgbImage& picture, const tempera::RgbImage& reference, float strength);

// The picture as an NNC tensor blob whose body is an fpzip stream of 32-bit
// floats in -1..1, shaped 1 x H x W x 3.
std::string encode_tensor_reply(const tempera::RgbImage& picture);

}  // namespace standin
