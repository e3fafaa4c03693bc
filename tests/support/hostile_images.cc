#include "support/hostile_images.h"

#include <fpzip.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testing_support::hostile_images {
namespace {

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xffu);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  put_be32(png, static_cast<std::uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace
}  // namespace testing_support::hostile_images

namespace testing_support {

std::string slow_tensor(int width, int height, std::size_t bytes) {
  std::vector<char> buffer(1024, 0);
  FPZ* fpz = fpzip_write_to_buffer(buffer.data(), buffer.size());
  fpz->type = FPZIP_TYPE_FLOAT;
  fpz->prec = 0;
  fpz->nx = 3;
  fpz->ny = width;
  fpz->nz = height;
  fpz->nf = 1;
  const bool written = fpzip_write_header(fpz) != 0;
  fpzip_write_close(fpz);
  if (!written) throw std::runtime_error("fpzip cannot write the header");
  std::size_t header = 64;
  while (header > 0 && buffer[header - 1] == 0) --header;
  std::string blob(68, '\0');
  blob.append(buffer.data(), header);
  blob.resize(bytes, '\0');
  return blob;
}

std::string png_bomb(int width, int height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  hostile_images::put_be32(header, static_cast<std::uint32_t>(width));
  hostile_images::put_be32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  hostile_images::put_chunk(png, "IHDR", header);

  z_stream stream{};
  if (::deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::vector<unsigned char> row(1 + static_cast<std::size_t>(width) * 3, 0);  // filter 0, black
  std::string data;
  std::vector<unsigned char> out(1 << 16);
  for (int y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = last ? nullptr : row.data();
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    int result;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      result = ::deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  ::deflateEnd(&stream);
  hostile_images::put_chunk(png, "IDAT", data);
  hostile_images::put_chunk(png, "IEND", "");
  return png;
}

}  // namespace testing_support
