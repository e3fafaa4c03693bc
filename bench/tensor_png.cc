// The library's tensor path as a whole process, for bench/tensor_png.sh: a
// tensor blob (68-byte header, fpzip stream) decoded, mapped to 8-bit RGB and
// written as a PNG file. The blob is read as bench_fpzip_alone reads it.
//   tensor_png BLOB PNG          the library's path
//   tensor_png --spng BLOB PNG   the same pixels written by libspng as the
//                                library once wrote them (average filter on
//                                every row, zlib's run-length strategy at
//                                level 6), the reference for the PNG's size
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tempera/error.h"
#include "tempera/nnc_tensor.h"

namespace {

bool write_with_spng(const tempera::RgbImage& image, const char* path) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_AVG);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width());
  ihdr.height = static_cast<std::uint32_t>(image.height());
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, image.data(), image.size_bytes(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  void* png = error == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
  spng_ctx_free(ctx);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(png), static_cast<std::streamsize>(length));
  std::free(png);
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  const bool spng = argc == 4 && std::strcmp(argv[1], "--spng") == 0;
  if (argc != 3 && !spng) {
    std::cerr << "usage: tensor_png [--spng] BLOB PNG\n";
    return 2;
  }
  const char* blob_path = argv[argc - 2];
  const char* png_path = argv[argc - 1];
  std::ifstream in(blob_path, std::ios::binary | std::ios::ate);
  std::string blob(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(blob.data(), static_cast<std::streamsize>(blob.size()));
  try {
    if (!spng) {
      tempera::nnc_tensor_to_image(blob, png_path);
    } else if (!write_with_spng(tempera::nnc_tensor_to_image(blob), png_path)) {
      std::cerr << "libspng could not write " << png_path << "\n";
      return 1;
    }
  } catch (const tempera::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
