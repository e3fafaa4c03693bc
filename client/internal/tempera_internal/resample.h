// Lanczos resampling (three lobes) of RGB images to an exact size.
//
// The picture is stretched or squeezed to fill the target; the aspect ratio
// is not kept. When shrinking, the filter widens with the scale so that every
// source pixel contributes. Results are deterministic: the same picture and
// size give the same pixels on every run and every x86-64 machine.
#pragma once

#include <cstdint>
#include <functional>

#include "tempera/image.h"

namespace tempera {

// `source` resampled to width x height. Throws tempera::Error when the source
// is empty or the target size is not positive or passes kMaxImageBytes.
RgbImage resize_lanczos3(const RgbImage& source, int width, int height);

// The same pixels, handed to `emit(y, row)` one output row at a time, top to
// bottom, without holding the resized picture; `row` (width * 3 bytes) is
// valid during the call only.
void resize_lanczos3_rows(const RgbImage& source, int width, int height,
                          const std::function<void(int y, const std::uint8_t* row)>& emit);

}  // namespace tempera
