/*
 * Converts between RGB pictures and tensor blobs: a header of little-endian int32 fields, then
 * half-precision channel values in NHWC order. Encoding writes the header, then passes each
 * channel byte through a half lookup table, resizing the rows with Lanczos-3 when both targets are
 * non-zero. Decoding reads fpzip-compressed float or double values that follow the header and maps
 * -1..1 onto bytes within the reader's decode call. The file-based entry points check the targets
 * before reading the image, so a bad target fails without any file access.
 */
#include "tempera/nnc_tensor.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "big_buffer.h"
#include "fpzip_stream.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera_internal/half.h"
#include "tempera_internal/resample.h"
#include "tempera_internal/tensor_blob.h"

namespace tempera::nnc_tensor {
namespace {

// Little-endian on any host; e.g. 3 gives 03 00 00 00 and -1 gives FF FF FF FF.
void put_int32(char* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xffu);
}

// Header plus two bytes per channel value; e.g. a 4x2 picture needs kNncHeaderBytes + 48.
std::size_t blob_size(int width, int height) {
  return kNncHeaderBytes + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 * 2;
}

// The blob's header for a width x height picture, at `h`.
void put_header(char* h, int width, int height) {
  put_int32(h + 0, 0);  // identifier: raw data
  put_int32(h + 4, CCV_TENSOR_CPU_MEMORY);
  put_int32(h + 8, CCV_TENSOR_FORMAT_NHWC);
  put_int32(h + 12, CCV_16F);
  put_int32(h + 16, 0);  // reserved
  // Batch 1, height, width, 3 channels; any further entries up to CCV_NNC_MAX_DIM_ALLOC are zero
  // by aggregate initialisation.
  const std::int32_t dims[CCV_NNC_MAX_DIM_ALLOC] = {1, height, width, 3};
  for (int i = 0; i < CCV_NNC_MAX_DIM_ALLOC; ++i) put_int32(h + 20 + 4 * i, dims[i]);
}

// Half bits of each channel byte, little-endian, at `out`.
void put_halves(const std::uint8_t* channels, std::size_t count, char* out) {
  // A byte has only 256 values, so a table lookup replaces a float conversion for each value.
  const std::array<std::uint16_t, 256>& table = channel_half_table();
  // On a little-endian host the table entry's bytes are already in output order and are copied
  // directly; otherwise they are written low byte first.
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, &table[channels[i]], 2);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<char>(table[channels[i]] & 0xffu);
      out[2 * i + 1] = static_cast<char>(table[channels[i]] >> 8);
    }
  }
}

// (v + 1) * 255 / 2 cut to 0..255, NaN as 0; selects rather than branches,
// so that the loops below vectorise.
template <typename T>
inline std::uint8_t value_to_byte(T v) {
  // Worked values: v = -1 gives 0, v = 0 gives 127.5 (stored as 127), v = 1 gives 255; anything
  // outside that range is clamped.
  T x = (v + T(1)) * T(255) / T(2);
  x = x > T(0) ? x : T(0);  // also NaN
  x = x < T(255) ? x : T(255);
  return static_cast<std::uint8_t>(static_cast<int>(x));
}

// The first image of `values` (`channels` per pixel) as `pixels` RGB pixels.
template <typename T>
void map_values(const T* values, int channels, std::uint8_t* out, std::size_t pixels) {
  // Three channels convert value by value; one channel becomes grey in all three; any other count
  // (4, as decode_tensor allows) reads the first three of every four values.
  if (channels == 3) {
    const std::size_t n = pixels * 3;
    for (std::size_t i = 0; i < n; ++i) out[i] = value_to_byte(values[i]);
  } else if (channels == 1) {
    for (std::size_t i = 0; i < pixels; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = value_to_byte(values[i]);
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (std::size_t c = 0; c < 3; ++c) out[3 * i + c] = value_to_byte(values[4 * i + c]);
    }
  }
}

// Whether both targets are given and non-zero; throws for a negative or
// oversized target.
bool resize_wanted(std::optional<int> target_width, std::optional<int> target_height) {
  // A missing target counts as 0, which means no resize; e.g. (640, none) returns false and keeps
  // the original size.
  const int width = target_width.value_or(0);
  const int height = target_height.value_or(0);
  if (width < 0 || height < 0) {
    throw Error(
        "cannot encode tensor: target size " + std::to_string(width) + "x" + std::to_string(height) + " is not valid",
        ErrorCause::invalid_input);
  }
  if (width == 0 || height == 0) return false;
  // Only a resize to positive targets reaches the image size limits.
  check_image_size(width, height, "cannot encode tensor at target size");
  return true;
}

RgbImage decode_tensor(std::string_view tensor_data, std::stop_token stop,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  constexpr const char* kWhat = "invalid tensor";
  // A blob of header length or less holds no compressed data to decode.
  if (tensor_data.size() <= kNncHeaderBytes) {
    throw Error(std::string(kWhat) + ": " + std::to_string(tensor_data.size()) + " bytes hold no data after the " +
                    std::to_string(kNncHeaderBytes) + "-byte header",
                ErrorCause::invalid_input);
  }
  FpzipReader reader(tensor_data.substr(kNncHeaderBytes), kMaxImageBytes, kWhat);
  const FpzipShape& shape = reader.shape();
  // nx is the channel count; ny and nz become the picture's width and height.
  if (shape.nx != 1 && shape.nx != 3 && shape.nx != 4) {
    throw Error(std::string(kWhat) + ": " + std::to_string(shape.nx) + " channels (expected 3, or 1 or 4)",
                ErrorCause::invalid_input);
  }
  RgbImage image(shape.ny, shape.nz);
  const std::size_t pixels = image.size_bytes() / 3;
  // In the decoding process: only the bytes of the picture come back.
  auto convert = [&shape, pixels](const void* values, void* out) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    // The element type is chosen on each call from shape.is_double, which the lambda holds by
    // reference.
    if (shape.is_double) {
      map_values(static_cast<const double*>(values), shape.nx, bytes, pixels);
    } else {
      map_values(static_cast<const float*>(values), shape.nx, bytes, pixels);
    }
  };
  reader.decode(convert, image.data(), image.size_bytes(), std::move(stop), deadline);
  return image;
}

}  // namespace
}  // namespace tempera::nnc_tensor

namespace tempera::nnc_tensor {
namespace {

// The size of the blob of `image` at the targets, after the targets are
// checked.
std::size_t blob_size_for(const RgbImage& image, std::optional<int> target_width, std::optional<int> target_height) {
  // Both this and write_blob go through resize_wanted, so the size allocated always matches the
  // bytes written.
  if (!resize_wanted(target_width, target_height)) return blob_size(image.width(), image.height());
  return blob_size(*target_width, *target_height);
}

// The blob of `image` at the targets (blob_size_for bytes), at `blob`.
void write_blob(const RgbImage& image, std::optional<int> target_width, std::optional<int> target_height, char* blob) {
  char* data = blob + kNncHeaderBytes;
  if (!resize_wanted(target_width, target_height)) {
    put_header(blob, image.width(), image.height());
    // Without a resize, every channel byte of the picture converts in one pass.
    put_halves(image.data(), image.size_bytes(), data);
    return;
  }
  const int width = *target_width;
  const int height = *target_height;
  put_header(blob, width, height);
  const std::size_t row_values = static_cast<std::size_t>(width) * 3;
  // Each output row arrives with its index and lands y * width * 6 bytes into the data; e.g. at
  // width 10, row 2 starts at byte 120.
  resize_lanczos3_rows(image, width, height, [&](int y, const std::uint8_t* row) {
    put_halves(row, row_values, data + static_cast<std::size_t>(y) * row_values * 2);
  });
}

}  // namespace
}  // namespace tempera::nnc_tensor

namespace tempera {

std::string rgb_to_nnc_tensor(const RgbImage& image, std::optional<int> target_width,
                              std::optional<int> target_height) {
  std::string blob(nnc_tensor::blob_size_for(image, target_width, target_height), '\0');
  nnc_tensor::write_blob(image, target_width, target_height, blob.data());
  return blob;
}

std::string image_to_nnc_tensor(const std::filesystem::path& image_path, std::optional<int> target_width,
                                std::optional<int> target_height) {
  nnc_tensor::resize_wanted(target_width, target_height);  // checks the targets before the file is read
  return rgb_to_nnc_tensor(read_image_file(image_path), target_width, target_height);
}

TensorBlob TensorBlob::copy_of(std::string_view bytes) {
  // memcpy is skipped for empty input, whose data pointer may be null even with zero bytes to
  // copy.
  TensorBlob blob{std::unique_ptr<char, Free>(static_cast<char*>(allocate_big(bytes.size()))), bytes.size()};
  if (!bytes.empty()) std::memcpy(blob.data.get(), bytes.data(), bytes.size());
  return blob;
}

TensorBlob image_file_to_blob(const std::filesystem::path& image_path, std::optional<int> target_width,
                              std::optional<int> target_height) {
  nnc_tensor::resize_wanted(target_width, target_height);  // checks the targets before the file is read
  const RgbImage image = read_image_file(image_path);
  // The image is read first because without a resize its size sets the blob size.
  const std::size_t size = nnc_tensor::blob_size_for(image, target_width, target_height);
  TensorBlob blob{std::unique_ptr<char, TensorBlob::Free>(static_cast<char*>(allocate_big(size))), size};
  nnc_tensor::write_blob(image, target_width, target_height, blob.data.get());
  return blob;
}

RgbImage nnc_tensor_to_image(std::string_view tensor_data, const std::filesystem::path& output_path,
                             std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
  RgbImage image = nnc_tensor::decode_tensor(tensor_data, std::move(stop), deadline);
  // An empty output path skips writing; the picture is returned either way.
  if (!output_path.empty()) write_image_file(output_path, image);
  return image;
}

}  // namespace tempera
