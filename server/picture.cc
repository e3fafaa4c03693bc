#include "picture.h"

#include <fpzip.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "tempera/nnc_tensor.h"

namespace standin::picture {
namespace {

// FNV-1a over the seed, the prompt and the batch index.
std::uint64_t fingerprint(std::uint32_t seed, std::string_view prompt, int batch_index) {
  // These are the 64-bit FNV offset basis and FNV prime.
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  // The seed enters as four bytes, lowest first.
  for (int k = 0; k < 4; ++k) mix(static_cast<unsigned char>(seed >> (8 * k)));
  for (char c : prompt) mix(static_cast<unsigned char>(c));
  // Only the low byte of the index is mixed, so indices 256 apart hash alike.
  mix(static_cast<unsigned char>(batch_index));
  return hash;
}

void put_word(std::string& out, std::int32_t value) {
  // Writes the word little-endian, lowest byte first.
  for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * k)) & 0xFF);
}

}  // namespace
}  // namespace standin::picture

namespace standin {

tempera::RgbImage make_picture(int width, int height, std::uint32_t seed, std::string_view prompt, int batch_index) {
  tempera::RgbImage picture(width, height);
  std::uint64_t hash = picture::fingerprint(seed, prompt, batch_index);
  double phase[3], frequency[3];
  for (int c = 0; c < 3; ++c) {
    // Ten bits per channel (bits 0, 10 and 20) scale to a phase in 0..2π. Three bits (30, 38 and
    // 46) give a frequency of 1 to 8 half-waves.
    phase[c] = static_cast<double>((hash >> (c * 10)) & 1023) / 1023.0 * 6.283185307179586;
    frequency[c] = 1.0 + static_cast<double>((hash >> (30 + c * 8)) & 7);
  }
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.row(y);
    // The max with 1 keeps a 1-pixel side from dividing by zero. There fy stays 0.
    double fy = static_cast<double>(y) / std::max(1, height - 1);
    for (int x = 0; x < width; ++x) {
      double fx = static_cast<double>(x) / std::max(1, width - 1);
      for (int c = 0; c < 3; ++c) {
        double wave = std::sin(frequency[c] * (fx + 0.5 * fy) * 3.141592653589793 + phase[c]);
        // The value runs from 0.5 to 254.5 and is truncated, so pixels span 0..254.
        row[x * 3 + c] = static_cast<std::uint8_t>(127.5 + 127.0 * wave);
      }
    }
  }
  return picture;
}

void blend_with_reference(tempera::RgbImage& picture, const tempera::RgbImage& reference, float strength) {
  // If the sizes differ, the picture is left as generated.
  if (reference.width() != picture.width() || reference.height() != picture.height()) return;
  // A NaN strength counts as 1, which keeps the picture unchanged. With s = 0.25, reference 200
  // and picture 100, the pixel becomes 200·0.75 + 100·0.25 = 175.
  float s = std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
  std::uint8_t* out = picture.data();
  const std::uint8_t* in = reference.data();
  for (std::size_t i = 0; i < picture.size_bytes(); ++i) {
    out[i] =
        static_cast<std::uint8_t>(std::lround(static_cast<float>(in[i]) * (1.0f - s) + static_cast<float>(out[i]) * s));
  }
}

std::string encode_tensor_reply(const tempera::RgbImage& picture) {
  std::vector<float> values(picture.size_bytes());
  const std::uint8_t* in = picture.data();
  // Maps 0 to -1 and 255 to 1.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(in[i]) * 2.0f / 255.0f - 1.0f;

  // The buffer holds the raw float bytes plus 1024 bytes of slack for fpzip's header and any
  // growth.
  std::vector<unsigned char> stream(values.size() * sizeof(float) + 1024);
  FPZ* fpz = fpzip_write_to_buffer(stream.data(), stream.size());
  fpz->type = FPZIP_TYPE_FLOAT;
  // In fpzip, precision 0 means lossless, keeping all bits of each float.
  fpz->prec = 0;
  // nx varies fastest, so the channels come first, then the width, then the height, matching the
  // interleaved HWC pixel order.
  fpz->nx = 3;
  fpz->ny = picture.width();
  fpz->nz = picture.height();
  fpz->nf = 1;
  // A size of 0 means the header or the data failed to write, and it becomes an exception naming
  // fpzip's error.
  std::size_t size = fpzip_write_header(fpz) ? fpzip_write(fpz, values.data()) : 0;
  fpzip_write_close(fpz);
  if (size == 0) throw std::runtime_error(std::string("fpzip: ") + fpzip_errstr[fpzip_errno]);

  std::string blob;
  blob.reserve(tempera::kNncHeaderBytes + size);
  // There are 17 words: identifier 0, memory type, format, datatype, a 0, then dimensions 1 x H x
  // W x 3 and eight unused zeros. This is the layout decode_reference_blob checks.
  for (std::int32_t word : {0, tempera::CCV_TENSOR_CPU_MEMORY, tempera::CCV_TENSOR_FORMAT_NHWC, tempera::CCV_32F, 0, 1,
                            picture.height(), picture.width(), 3, 0, 0, 0, 0, 0, 0, 0, 0}) {
    picture::put_word(blob, word);
  }
  blob.append(reinterpret_cast<const char*>(stream.data()), size);
  return blob;
}

}  // namespace standin
