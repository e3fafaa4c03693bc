// Image tensor codec benchmarks. Inputs come from make_codec_inputs.py, in the
// directory named by TP_CODEC_INPUTS (default: bench-inputs).
//
//   ImageToTensor/<input>/<w>x<h>  file -> blob, plus SHA-256 of the blob
//   JpegDecode                     the 12-megapixel JPEG file -> RGB alone
//   ResampleHalfHash/<w>x<h>       decoded RGB -> blob -> SHA-256 (no decode)
//   TensorToPngFile                1x1024x1024x3 fpzip blob -> PNG file
//   FpzipThenPng                   fpzip decompression + PNG encoding alone
#include <benchmark/benchmark.h>
#include <fpzip.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"

namespace {

namespace fs = std::filesystem;

// Reads TP_CODEC_INPUTS on every call; when it is unset, the relative path bench-inputs is
// resolved against the working directory.
fs::path inputs() {
  const char* dir = std::getenv("TP_CODEC_INPUTS");
  return dir ? fs::path(dir) : fs::path("bench-inputs");
}

// Returns the 32 raw digest bytes, not hex text; the digest only keeps the hashing inside the
// timed loop.
std::string sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Called before each benchmark's loop: after SkipWithError the loop runs no iterations, and the
// caller returns at once on false.
bool have(benchmark::State& state, const fs::path& path) {
  if (fs::exists(path)) return true;
  state.SkipWithError(("missing input " + path.string() + ": run bench/make_codec_inputs.py").c_str());
  return false;
}

// Each iteration times the whole path from the file, decoding and resampling into the blob
// included, then the hash; only the path is built outside the loop.
void ImageToTensor(benchmark::State& state, const char* file, int width, int height) {
  const fs::path path = inputs() / file;
  if (!have(state, path)) return;
  for (auto _ : state) {
    std::string blob = tempera::image_to_nnc_tensor(path, width, height);
    benchmark::DoNotOptimize(sha256(blob));
  }
}

void JpegDecode(benchmark::State& state) {
  const fs::path path = inputs() / "photo_4032x3024.jpg";
  if (!have(state, path)) return;
  for (auto _ : state) benchmark::DoNotOptimize(tempera::read_image_file(path));
}

// The JPEG is decoded once before the loop, so iterations time only the conversion to the width x
// height blob and its hash.
void ResampleHalfHash(benchmark::State& state, int width, int height) {
  const fs::path path = inputs() / "photo_4032x3024.jpg";
  if (!have(state, path)) return;
  const tempera::RgbImage source = tempera::read_image_file(path);
  for (auto _ : state) {
    std::string blob = tempera::rgb_to_nnc_tensor(source, width, height);
    benchmark::DoNotOptimize(sha256(blob));
  }
}

// The generator's raw float tensor, compressed by fpzip behind a zero header.
std::string server_blob() {
  // Compressed at full precision (prec 0, lossless) into a buffer 4096 bytes larger than the
  // input: 1024x1024x3 floats are 12,582,912 bytes, so 12,587,008.
  const std::string raw = tempera::read_file(inputs() / "tensor_1024x1024.raw");
  std::vector<char> buffer(raw.size() + 4096);
  FPZ* fpz = fpzip_write_to_buffer(buffer.data(), buffer.size());
  fpz->type = FPZIP_TYPE_FLOAT;
  fpz->prec = 0;
  // nx is fpzip's fastest-varying dimension, so the three channels of a pixel lie next to each
  // other.
  fpz->nx = 3;
  fpz->ny = 1024;
  fpz->nz = 1024;
  fpz->nf = 1;
  fpzip_write_header(fpz);
  const std::size_t length = fpzip_write(fpz, raw.data());
  fpzip_write_close(fpz);
  // Readers skip kNncHeaderBytes before handing the rest to fpzip_read_from_buffer.
  return std::string(tempera::kNncHeaderBytes, '\0') + std::string(buffer.data(), length);
}

// The blob is built once; each iteration writes the same temporary file over again, and it is
// removed after the loop.
void TensorToPngFile(benchmark::State& state) {
  if (!have(state, inputs() / "tensor_1024x1024.raw")) return;
  const std::string blob = server_blob();
  const fs::path out = fs::temp_directory_path() / "tp_codec_bench_out.png";
  for (auto _ : state) benchmark::DoNotOptimize(tempera::nnc_tensor_to_image(blob, out));
  fs::remove(out);
}

void FpzipThenPng(benchmark::State& state) {
  if (!have(state, inputs() / "tensor_1024x1024.raw")) return;
  const std::string blob = server_blob();
  // Decoded once only to have an image for encode_image; iterations then time fpzip decompression
  // and PNG encoding without the library's file write.
  const tempera::RgbImage image = tempera::nnc_tensor_to_image(blob);
  for (auto _ : state) {
    // Allocated and zero-filled inside the loop, so the 12 MiB allocation counts in each
    // iteration's time.
    std::vector<float> values(1024 * 1024 * 3);
    FPZ* fpz = fpzip_read_from_buffer(blob.data() + tempera::kNncHeaderBytes);
    fpzip_read_header(fpz);
    fpzip_read(fpz, values.data());
    fpzip_read_close(fpz);
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(tempera::encode_image(image, tempera::ImageFormat::kPng));
  }
}

}  // namespace

// Width and height are the blob's target size; each input is taken to both 512x1024 and 832x448.
BENCHMARK_CAPTURE(ImageToTensor, jpeg_4032x3024 / 512x1024, "photo_4032x3024.jpg", 512, 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageToTensor, jpeg_4032x3024 / 832x448, "photo_4032x3024.jpg", 832, 448)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageToTensor, png_1024x1024 / 512x1024, "photo_1024x1024.png", 512, 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageToTensor, png_1024x1024 / 832x448, "photo_1024x1024.png", 832, 448)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageToTensor, rgba_512x512 / 512x1024, "alpha_512x512.png", 512, 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageToTensor, rgba_512x512 / 832x448, "alpha_512x512.png", 832, 448)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleHalfHash, 512x1024, 512, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleHalfHash, 832x448, 832, 448)->Unit(benchmark::kMillisecond);
BENCHMARK(TensorToPngFile)->Unit(benchmark::kMillisecond);
BENCHMARK(FpzipThenPng)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
