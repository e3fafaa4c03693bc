// IEEE 754 half precision (binary16), as the tensor blobs carry it.
#pragma once

#include <array>
#include <cstdint>

namespace tempera {

// The half nearest to `value`, ties to even; subnormals, infinities and NaN
// (quiet, keeping the sign) included.
std::uint16_t float_to_half(float value);

// The exact float value of the half `bits`.
float half_to_float(std::uint16_t bits);

// For each 8-bit channel value p, the half bits of p * 2 / 255 - 1 computed
// step by step in float (0 gives -1.0, 255 gives +1.0). Built once.
const std::array<std::uint16_t, 256>& channel_half_table();

}  // namespace tempera
