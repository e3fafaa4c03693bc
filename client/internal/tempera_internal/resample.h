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

// The same pixels, handed to `emit(y, row)` one output row at a time without
// holding the resized picture; `row` (width * 3 bytes) is valid during the
// call only. Large pictures are resampled on `threads` threads (0: two when
// the work is large enough and the machine has a second core, else one),
// each taking a band of rows top to bottom: `emit` may then run on two
// threads at once, for different rows. The pixels do not depend on the
// number of threads.
void resize_lanczos3_rows(const RgbImage& source, int width, int height,
                          const std::function<void(int y, const std::uint8_t* row)>& emit, int threads = 0);

}  // namespace tempera
