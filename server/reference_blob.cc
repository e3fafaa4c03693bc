/*
 * Reads the reference image of a request, an NNC tensor blob, into 8-bit RGB pixels. Header words
 * are read little-endian by index and checked one by one with expect. The first mismatch throws
 * BadReference with a "reference image: " prefix, and GenerateImage returns that text as
 * INVALID_ARGUMENT.
 */
#include "reference_blob.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "tempera/nnc_tensor.h"
#include "tempera_internal/half.h"

namespace standin::reference_blob {
namespace {

std::int32_t word(std::string_view blob, std::size_t index) {
  std::uint32_t value = 0;
  // Assembles word `index` little-endian from bytes index·4 to index·4+3. Callers must first make
  // sure the blob is long enough.
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(blob[index * 4 + k]);
  return static_cast<std::int32_t>(value);
}

void expect(bool ok, const std::string& what) {
  if (!ok) throw BadReference("reference image: " + what);
}

}  // namespace
}  // namespace standin::reference_blob

namespace standin {

tempera::RgbImage decode_reference_blob(std::string_view blob, int width, int height) {
  // Checked first, so every header word read below lies inside the blob.
  reference_blob::expect(blob.size() >= tempera::kNncHeaderBytes,
                         "blob of " + std::to_string(blob.size()) + " bytes has no header");
  reference_blob::expect(reference_blob::word(blob, 0) == 0, "identifier is not 0 (raw data)");
  reference_blob::expect(reference_blob::word(blob, 1) == tempera::CCV_TENSOR_CPU_MEMORY, "type is not CPU memory");
  reference_blob::expect(reference_blob::word(blob, 2) == tempera::CCV_TENSOR_FORMAT_NHWC, "format is not NHWC");
  reference_blob::expect(reference_blob::word(blob, 3) == tempera::CCV_16F, "datatype is not 16-bit float");
  std::int32_t n = reference_blob::word(blob, 5), h = reference_blob::word(blob, 6), w = reference_blob::word(blob, 7),
               c = reference_blob::word(blob, 8);
  reference_blob::expect(n == 1 && c == 3, "dimensions are not 1 x H x W x 3");
  // Words 9 to 16 must be zero. Word 4 is not checked.
  for (std::size_t k = 9; k < 17; ++k)
    reference_blob::expect(reference_blob::word(blob, k) == 0, "unused dimension words are not 0");
  reference_blob::expect(w == width && h == height, "size " + std::to_string(w) + "x" + std::to_string(h) +
                                                        " does not match the " + std::to_string(width) + "x" +
                                                        std::to_string(height) + " start size");
  // Taken in size_t. For 512 x 512 there are 786432 values, so the blob must be the header plus
  // 1572864 bytes.
  std::size_t values = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  reference_blob::expect(blob.size() == tempera::kNncHeaderBytes + values * 2,
                         "blob size does not match its dimensions");

  tempera::RgbImage image(width, height);
  const char* data = blob.data() + tempera::kNncHeaderBytes;
  std::uint8_t* out = image.data();
  for (std::size_t i = 0; i < values; ++i) {
    std::uint16_t bits;
    // memcpy reads the possibly unaligned half in native byte order.
    std::memcpy(&bits, data + i * 2, 2);
    float v = tempera::half_to_float(bits);
    // NaN, infinities and values beyond -1..1 are refused, not clamped.
    reference_blob::expect(std::isfinite(v) && v >= -1.0f && v <= 1.0f, "value outside -1..1");
    // Maps -1 to 0, 0 to 128 (127.5 rounded away from zero) and 1 to 255.
    out[i] = static_cast<std::uint8_t>(std::lround((v + 1.0f) * 127.5f));
  }
  return image;
}

}  // namespace standin
