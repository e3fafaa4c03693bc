// PNG writing with zlib, in pieces on two threads. Every row takes the
// average filter and the picture is deflated with the run-length strategy:
// on photographs that is as small as libspng's defaults (adaptive filters,
// level 6) at a sixth of the time; flat, smooth pictures come out larger.
// Run-length matches reach back one byte only, so the rows can be deflated
// in independent pieces at no cost in size: every piece but the last ends on
// a byte boundary (a sync flush) and the pieces joined make one zlib stream,
// whose checksum is combined from theirs.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "image_formats.h"
#include "tempera/error.h"

namespace tempera::png_encode {
namespace {

constexpr int kLevel = 6;
// Rows are filtered into a buffer of about this size and deflated from there.
constexpr std::size_t kFilterBlockBytes = std::size_t{256} << 10;
// A picture smaller than this is deflated in one piece: a thread would cost
// more than it saves.
constexpr std::size_t kMinSplitBytes = std::size_t{512} << 10;
// An IDAT chunk holds at most this much of the stream.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

// Appends a chunk of type `type` holding `data`.
void put_chunk(std::string& out, const char* type, const char* data, std::size_t length) {
  put_u32(out, static_cast<std::uint32_t>(length));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  out.append(data, length);
  uLong crc = crc32(0, nullptr, 0);
  // crc32 takes a uInt length: long data goes in steps.
  for (std::size_t at = type_at; at < out.size();) {
    const std::size_t step = std::min<std::size_t>(out.size() - at, std::size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(step));
    at += step;
  }
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Row `y` of `image` with the average filter: its type byte, then each byte
// less the mean of the byte to its left (one pixel back) and the one above.
void average_filter(const RgbImage& image, int y, std::uint8_t* out) {
  const std::size_t n = image.row_bytes();
  const std::uint8_t* row = image.row(y);
  out[0] = 3;
  ++out;
  if (y == 0) {
    for (std::size_t i = 0; i < 3 && i < n; ++i) out[i] = row[i];
    for (std::size_t i = 3; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (row[i - 3] >> 1));
    return;
  }
  const std::uint8_t* up = image.row(y - 1);
  for (std::size_t i = 0; i < 3 && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
  for (std::size_t i = 3; i < n; ++i) {
    const std::uint8_t a = row[i - 3], b = up[i];
    // floor((a + b) / 2) without leaving 8 bits, so that the loop vectorises.
    out[i] = static_cast<std::uint8_t>(row[i] - ((a & b) + ((a ^ b) >> 1)));
  }
}

// Rows [first, last) filtered and deflated (raw deflate) onto `out`.
struct Piece {
  int first = 0, last = 0;
  bool final = false;
  std::string* out = nullptr;
  uLong adler = 1;
  std::size_t filtered_bytes = 0;
  std::exception_ptr failure;
};

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
      throw Error("cannot encode PNG image: cannot start the compressor", ErrorCause::resource);
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `length` bytes at `data` onto `out` with `flush`.
  void put(const std::uint8_t* data, std::size_t length, int flush, std::string& out) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
    for (;;) {
      const std::size_t room = std::max<std::size_t>(deflateBound(&stream_, stream_.avail_in) + 64, 4096);
      const std::size_t before = out.size();
      out.resize(before + room);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      stream_.avail_out = static_cast<uInt>(room);
      const int r = deflate(&stream_, flush);
      out.resize(before + room - stream_.avail_out);
      if (r == Z_STREAM_ERROR) {
        // zlib found its stream in a state this code cannot leave it in: no
        // fault of the caller's or of the machine.
        throw Error("cannot encode PNG image: compression failed", ErrorCause::unspecified);
      }
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return;
      if (r == Z_STREAM_END) return;
    }
  }

 private:
  z_stream stream_{};
};

void deflate_piece(const RgbImage& image, Piece& piece) {
  try {
    const std::size_t filtered_row = image.row_bytes() + 1;
    const std::size_t rows_per_block = std::max<std::size_t>(1, kFilterBlockBytes / filtered_row);
    std::string block(filtered_row * rows_per_block, '\0');
    auto* buffer = reinterpret_cast<std::uint8_t*>(block.data());
    Deflater deflater;
    int y = piece.first;
    do {
      const int end = static_cast<int>(
          std::min<std::size_t>(static_cast<std::size_t>(piece.last), static_cast<std::size_t>(y) + rows_per_block));
      const std::size_t length = static_cast<std::size_t>(end - y) * filtered_row;
      for (int row = y; row < end; ++row) {
        average_filter(image, row, buffer + static_cast<std::size_t>(row - y) * filtered_row);
      }
      piece.adler = adler32(piece.adler, buffer, static_cast<uInt>(length));
      piece.filtered_bytes += length;
      const bool last = end == piece.last;
      deflater.put(buffer, length, !last ? Z_NO_FLUSH : piece.final ? Z_FINISH : Z_SYNC_FLUSH, *piece.out);
      y = end;
    } while (y < piece.last);
  } catch (...) {
    piece.failure = std::current_exception();
  }
}

// Appends `data` as IDAT chunks.
void put_idat(std::string& png, const std::string& data) {
  for (std::size_t at = 0; at < data.size(); at += kMaxChunkData) {
    put_chunk(png, "IDAT", data.data() + at, std::min(kMaxChunkData, data.size() - at));
  }
}

}  // namespace
}  // namespace tempera::png_encode

namespace tempera {

std::string encode_png(const RgbImage& image) {
  if (image.empty()) throw Error("cannot encode PNG image: it is empty", ErrorCause::invalid_input);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  png_encode::put_u32(header, static_cast<std::uint32_t>(image.width()));
  png_encode::put_u32(header, static_cast<std::uint32_t>(image.height()));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  png_encode::put_chunk(png, "IHDR", header.data(), header.size());

  // The zlib header (deflate, 32 KiB window, default level), the pieces, and
  // the checksum of the whole filtered picture.
  const bool split = image.size_bytes() >= png_encode::kMinSplitBytes && image.height() >= 2;
  std::string first("\x78\x9c", 2), second;
  png_encode::Piece top{0, split ? image.height() / 2 : image.height(), !split, &first};
  png_encode::Piece bottom{top.last, image.height(), true, &second};
  if (split) {
    std::thread helper;
    try {
      helper = std::thread([&] { png_encode::deflate_piece(image, bottom); });
    } catch (const std::system_error&) {
      png_encode::deflate_piece(image, bottom);  // no thread to be had: one after the other
    }
    png_encode::deflate_piece(image, top);
    if (helper.joinable()) helper.join();
  } else {
    png_encode::deflate_piece(image, top);
  }
  if (top.failure) std::rethrow_exception(top.failure);
  if (bottom.failure) std::rethrow_exception(bottom.failure);
  uLong adler = top.adler;
  if (split) {
    adler = adler32_combine(top.adler, bottom.adler, static_cast<z_off_t>(bottom.filtered_bytes));
    first += second;
    std::string().swap(second);
  }
  png_encode::put_u32(first, static_cast<std::uint32_t>(adler));
  png.reserve(png.size() + first.size() + first.size() / png_encode::kMaxChunkData * 12 + 32);
  png_encode::put_idat(png, first);
  png_encode::put_chunk(png, "IEND", "", 0);
  return png;
}

}  // namespace tempera
