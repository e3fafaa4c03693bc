// PNG writing with ISA-L's deflate, in pieces on two threads. Every row takes
// the average filter, and the deflate looks back at most 16 bytes: runs of a
// byte or of a pixel, and repeats a few pixels back, which is what the
// filtered rows of a photograph hold. That is as small as zlib's run-length
// strategy on photographs (and smaller on smooth pictures) at a fifth of its
// processor time; a longer look-back finds chance matches in noise that cost
// more than the literals they replace.
// Matches reach back 16 bytes only, so the rows can be deflated in
// independent pieces at a cost of a few bytes: every piece but the last ends
// on a byte boundary (a sync flush) and the pieces joined make one zlib
// stream, whose checksum is combined from theirs.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "big_buffer.h"
#include "image_formats.h"
#include "isal_library.h"
#include "tempera/error.h"

namespace tempera::png_encode {
namespace {

// ISA-L's fastest level that builds a Huffman code for each block.
constexpr unsigned kLevel = 1;
constexpr std::size_t kLevelBufferBytes = ISAL_DEF_LVL1_DEFAULT;
// Log2 of the longest look-back, in bytes.
constexpr unsigned kHistoryBits = 4;
// Rows are filtered into a buffer of about this size and deflated from there.
constexpr std::size_t kFilterBlockBytes = std::size_t{256} << 10;
// A picture smaller than this is deflated in one piece: a thread would cost
// more than it saves.
constexpr std::size_t kMinSplitBytes = std::size_t{512} << 10;
// An IDAT chunk holds at most this much of the stream.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;

struct Free {
  void operator()(void* p) const noexcept { std::free(p); }
};

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

// The CRC of a chunk whose type and data are the last bytes of `out` from
// `type_at` on, appended.
void put_crc(std::string& out, std::size_t type_at) {
  const std::uint32_t crc =
      isal_library().crc32(0, reinterpret_cast<const unsigned char*>(out.data() + type_at), out.size() - type_at);
  put_u32(out, crc);
}

// Appends a chunk of type `type` holding `data`.
void put_chunk(std::string& out, const char* type, const char* data, std::size_t length) {
  put_u32(out, static_cast<std::uint32_t>(length));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  out.append(data, length);
  put_crc(out, type_at);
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

// Bytes written by the deflater into `region`, and into memory of its own
// should they outgrow it. Neither is cleared first: only the pages the stream
// reaches are touched.
class Output {
 public:
  Output(std::uint8_t* region, std::size_t capacity) : bytes_(region), capacity_(capacity) {}

  std::uint8_t* end() { return bytes_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grew(std::size_t count) { size_ += count; }
  // At least `count` bytes of room.
  void reserve_room(std::size_t count) {
    if (room() >= count) return;
    const std::size_t capacity = std::max(size_ + count, 2 * capacity_);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ != 0) std::memcpy(bytes.get(), bytes_, size_);
    own_ = std::move(bytes);
    bytes_ = own_.get();
    capacity_ = capacity;
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> own_;
  std::uint8_t* bytes_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Rows [first, last) filtered and deflated (raw deflate) onto `out`.
struct Piece {
  int first = 0, last = 0;
  bool final = false;
  // The piece's share of the working memory: the stream, rows filtered, and
  // the deflater's own buffer, in that order.
  std::uint8_t* memory = nullptr;
  std::unique_ptr<Output> out;
  std::uint32_t adler = 1;
  std::size_t filtered_bytes = 0;
  std::exception_ptr failure;
};

class Deflater {
 public:
  // `level_buffer` holds kLevelBufferBytes.
  explicit Deflater(std::uint8_t* level_buffer) : isal_(isal_library()), stream_(std::make_unique<isal_zstream>()) {
    isal_.deflate_init(stream_.get());
    stream_->level = kLevel;
    stream_->level_buf = level_buffer;
    stream_->level_buf_size = static_cast<std::uint32_t>(kLevelBufferBytes);
    stream_->hist_bits = kHistoryBits;
    stream_->gzip_flag = IGZIP_DEFLATE;
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `length` bytes at `data` onto `out`; `last` ends the stream
  // (`final`) or the piece (a sync flush).
  void put(const std::uint8_t* data, std::size_t length, bool last, bool final, Output& out) {
    isal_zstream& s = *stream_;
    s.next_in = const_cast<std::uint8_t*>(data);
    s.avail_in = static_cast<std::uint32_t>(length);
    s.end_of_stream = last && final ? 1 : 0;
    s.flush = last && !final ? SYNC_FLUSH : NO_FLUSH;
    for (;;) {
      // Room for the input stored as it is, and more.
      out.reserve_room(s.avail_in + s.avail_in / 8 + 4096);
      const std::size_t room = std::min<std::size_t>(out.room(), UINT32_MAX);
      s.next_out = out.end();
      s.avail_out = static_cast<std::uint32_t>(room);
      if (isal_.deflate(&s) != COMP_OK) {
        // Only a level, flush or buffer that this code never sets.
        throw Error("cannot encode PNG image: compression failed", ErrorCause::unspecified);
      }
      out.grew(room - s.avail_out);
      // With room left over, all the input is deflated and flushed as asked.
      if (s.avail_in != 0 || s.avail_out == 0) continue;
      if (!s.end_of_stream || s.internal_state.state == ZSTATE_END) return;
    }
  }

 private:
  const IsalLibrary& isal_;
  std::unique_ptr<isal_zstream> stream_;
};

std::size_t filtered_row_bytes(const RgbImage& image) { return image.row_bytes() + 1; }
std::size_t rows_per_block(const RgbImage& image) {
  return std::max<std::size_t>(1, kFilterBlockBytes / filtered_row_bytes(image));
}
std::size_t stream_room(const RgbImage& image, const Piece& piece) {
  const std::size_t filtered = static_cast<std::size_t>(piece.last - piece.first) * filtered_row_bytes(image);
  return filtered + filtered / 8 + 4096;
}
// The bytes of working memory that `piece` takes.
std::size_t memory_bytes(const RgbImage& image, const Piece& piece) {
  return stream_room(image, piece) + filtered_row_bytes(image) * rows_per_block(image) + kLevelBufferBytes;
}

void deflate_piece(const RgbImage& image, Piece& piece) {
  try {
    const std::size_t filtered_row = filtered_row_bytes(image);
    const std::size_t block_rows = rows_per_block(image);
    const std::size_t room = stream_room(image, piece);
    std::uint8_t* block = piece.memory + room;
    piece.out = std::make_unique<Output>(piece.memory, room);
    const IsalLibrary& isal = isal_library();
    Deflater deflater(block + filtered_row * block_rows);
    int y = piece.first;
    do {
      const int end = static_cast<int>(
          std::min<std::size_t>(static_cast<std::size_t>(piece.last), static_cast<std::size_t>(y) + block_rows));
      const std::size_t length = static_cast<std::size_t>(end - y) * filtered_row;
      for (int row = y; row < end; ++row) {
        average_filter(image, row, block + static_cast<std::size_t>(row - y) * filtered_row);
      }
      piece.adler = isal.adler32(piece.adler, block, length);
      piece.filtered_bytes += length;
      deflater.put(block, length, end == piece.last, piece.final, *piece.out);
      y = end;
    } while (y < piece.last);
  } catch (...) {
    piece.failure = std::current_exception();
  }
}

// Appends `parts`, joined, as IDAT chunks.
void put_idat(std::string& png, std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  const std::string_view* part = parts.begin();
  std::size_t offset = 0;
  for (std::size_t at = 0; at < total; at += kMaxChunkData) {
    std::size_t length = std::min(kMaxChunkData, total - at);
    put_u32(png, static_cast<std::uint32_t>(length));
    const std::size_t type_at = png.size();
    png.append("IDAT", 4);
    while (length != 0) {
      const std::size_t take = std::min(length, part->size() - offset);
      png.append(part->data() + offset, take);
      offset += take;
      length -= take;
      if (offset == part->size()) {
        ++part;
        offset = 0;
      }
    }
    put_crc(png, type_at);
  }
}

}  // namespace
}  // namespace tempera::png_encode

namespace tempera {

std::string encode_png(const RgbImage& image) {
  if (image.empty()) throw Error("cannot encode PNG image: it is empty", ErrorCause::invalid_input);
  std::string header;
  png_encode::put_u32(header, static_cast<std::uint32_t>(image.width()));
  png_encode::put_u32(header, static_cast<std::uint32_t>(image.height()));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace

  const bool split = image.size_bytes() >= png_encode::kMinSplitBytes && image.height() >= 2;
  png_encode::Piece top, bottom;
  top.last = bottom.first = split ? image.height() / 2 : image.height();
  top.final = !split;
  bottom.last = image.height();
  bottom.final = true;
  // One block of working memory for both pieces: from 2 MiB on it is offered
  // as huge pages, so that first touching it costs a few faults, not one per
  // 4 KiB page.
  const std::size_t top_bytes = png_encode::memory_bytes(image, top);
  const std::unique_ptr<std::uint8_t, png_encode::Free> memory(
      static_cast<std::uint8_t*>(allocate_big(top_bytes + (split ? png_encode::memory_bytes(image, bottom) : 0))));
  top.memory = memory.get();
  bottom.memory = memory.get() + top_bytes;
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
  std::uint32_t adler = top.adler;
  std::string_view rest;
  if (split) {
    adler = static_cast<std::uint32_t>(
        adler32_combine(top.adler, bottom.adler, static_cast<z_off_t>(bottom.filtered_bytes)));
    rest = bottom.out->view();
  }
  std::string checksum;
  png_encode::put_u32(checksum, adler);

  // The zlib stream: its header (deflate, 32 KiB window, default level), the
  // pieces, and the checksum of the whole filtered picture.
  const std::string_view zlib_header("\x78\x9c", 2);
  const std::size_t stream_bytes = zlib_header.size() + top.out->view().size() + rest.size() + checksum.size();
  std::string png;
  png.reserve(8 + 25 + stream_bytes + (stream_bytes / png_encode::kMaxChunkData + 1) * 12 + 12);
  png.append("\x89PNG\r\n\x1a\n", 8);
  png_encode::put_chunk(png, "IHDR", header.data(), header.size());
  png_encode::put_idat(png, {zlib_header, top.out->view(), rest, checksum});
  png_encode::put_chunk(png, "IEND", "", 0);
  return png;
}

}  // namespace tempera
