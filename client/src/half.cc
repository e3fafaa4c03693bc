/*
 * Converts between 32-bit floats and half-precision bit patterns with round-to-nearest-even, and
 * builds a cached table of halves for each 8-bit channel value scaled to [-1, 1].
 */
#include "tempera_internal/half.h"

#include <bit>

namespace tempera {

std::uint16_t float_to_half(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude > 0x7f800000u) {  // NaN: quiet, with the top payload bits
    return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
  }
  if (magnitude >= 0x47800000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // 65536 and up, infinity
  if (magnitude < 0x38800000u) {                                                    // below 2^-14: subnormal
    if (magnitude < 0x33000000u) return sign;                                       // at most 2^-25: zero
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
    // The shift lines the implicit leading bit up with half subnormal units of 2^-24; e.g. 2^-15
    // has exponent 112, shift 14, and 0x800000 >> 14 = 0x200.
    const std::uint32_t shift = 126u - exponent;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t tie = 1u << (shift - 1u);
    // Rounds half to even on the dropped bits; at exactly 2^-25, rest equals tie and half is 0, so
    // it rounds down to zero.
    if (rest > tie || (rest == tie && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  // Subtracting 112 << 23 rebiases the exponent from 127 to 15; e.g. 1.0f (0x3f800000) becomes
  // 0x07800000, and >> 13 gives 0x3c00.
  const std::uint32_t rebased = magnitude - 0x38000000u;
  std::uint32_t half = rebased >> 13;
  const std::uint32_t rest = rebased & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into infinity
  return static_cast<std::uint16_t>(sign | half);
}

float half_to_float(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1fu;
  std::uint32_t mantissa = bits & 0x3ffu;
  if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  // Normal halves add 112 back to the exponent, and their 10 mantissa bits move to the top of the
  // float's 23.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // Subnormal: mantissa * 2^-24, exact in float.
  const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
  return sign ? -magnitude : magnitude;
}

const std::array<std::uint16_t, 256>& channel_half_table() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (int p = 0; p < 256; ++p) {
      // Each step is rounded in float as written: 0 maps to -1, 255 to 1, and 128 to about 0.0039.
      float v = static_cast<float>(p) * 2.0f;
      v = v / 255.0f;
      v = v - 1.0f;
      t[static_cast<std::size_t>(p)] = float_to_half(v);
    }
    return t;
  }();
  return table;
}

}  // namespace tempera
