#include "bulk_png.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace standin::bulk_png {
namespace {

constexpr std::string_view kBulkPngSignature("\x89PNG\r\n\x1a\n", 8);
// The largest stored deflate block, and the most zlib bytes one IDAT chunk
// carries (unequal, so that blocks straddle chunks).
constexpr std::size_t kStoredBlockBytes = 65535;
constexpr std::size_t kIdatDataBytes = 65536;
// The framing around a chunk's data: length, type and CRC.
constexpr std::size_t kChunkFraming = 12;
constexpr std::size_t kIhdrDataBytes = 13;
constexpr std::uint32_t kLargestSide = std::numeric_limits<std::int32_t>::max();

std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0); }

std::uint32_t png_crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A whole chunk: its length, type, data and the CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.append(type);
  out.append(data);
  put_be32(out, png_crc(std::string_view(out).substr(start)));
}

// The picture's shape and the padding that brings the file to its size.
struct BulkLayout {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::size_t padding = 0;  // the padding chunk's data bytes

  std::size_t raw_bytes() const { return std::size_t{height} * (3 * std::size_t{width} + 1); }
  std::size_t stored_blocks() const { return ceil_div(raw_bytes(), kStoredBlockBytes); }
  // zlib header, the blocks with their 5-byte headers, Adler-32.
  std::size_t zlib_bytes() const { return 2 + 5 * stored_blocks() + raw_bytes() + 4; }
  std::size_t file_bytes() const {
    std::size_t zlib = zlib_bytes();
    return kBulkPngSignature.size() + (kChunkFraming + kIhdrDataBytes) + (kChunkFraming + padding) +
           kChunkFraming * ceil_div(zlib, kIdatDataBytes) + zlib + kChunkFraming;
  }
};

// An about square picture, with as many rows as fit in `bytes` (at least
// smallest_bulk_png()); the bytes left over are padding.
BulkLayout layout_for(std::size_t bytes) {
  BulkLayout layout;
  auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(bytes) / 3));
  layout.width = static_cast<std::uint32_t>(std::clamp<std::size_t>(side, 1, kLargestSide));
  layout.height =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(bytes / (3 * std::size_t{layout.width} + 1), 1, kLargestSide));
  while (layout.file_bytes() > bytes && (layout.height > 1 || layout.width > 1)) {
    if (layout.height > 1) {
      --layout.height;
    } else {
      --layout.width;
    }
  }
  layout.padding = bytes - layout.file_bytes();
  return layout;
}

// Writes a zlib stream of known length into `out` as IDAT chunks.
class IdatSink {
 public:
  IdatSink(std::string& out, std::size_t stream_bytes) : out_(out), left_(stream_bytes) {}

  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (chunk_left_ == 0) open_chunk();
      std::size_t n = std::min(bytes.size(), chunk_left_);
      out_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      chunk_left_ -= n;
      left_ -= n;
      if (chunk_left_ == 0) put_be32(out_, png_crc(std::string_view(out_).substr(chunk_start_)));
    }
  }

 private:
  void open_chunk() {
    chunk_left_ = std::min(left_, kIdatDataBytes);
    put_be32(out_, static_cast<std::uint32_t>(chunk_left_));
    chunk_start_ = out_.size();
    out_.append("IDAT");
  }

  std::string& out_;
  std::size_t left_;
  std::size_t chunk_left_ = 0;
  std::size_t chunk_start_ = 0;
};

// Writes raw bytes of known total length as a zlib stream of stored blocks.
class StoredDeflate {
 public:
  StoredDeflate(IdatSink& sink, std::size_t raw_bytes) : sink_(sink), left_(raw_bytes) {
    sink_.put(std::string_view("\x78\x01", 2));  // deflate, 32 KiB window, no dictionary
  }

  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (block_left_ == 0) open_block();
      std::string_view part = bytes.substr(0, std::min(bytes.size(), block_left_));
      sink_.put(part);
      adler_ = adler32_z(adler_, reinterpret_cast<const Bytef*>(part.data()), part.size());
      bytes.remove_prefix(part.size());
      block_left_ -= part.size();
      left_ -= part.size();
    }
  }

  void finish() {
    std::string trailer;
    put_be32(trailer, static_cast<std::uint32_t>(adler_));
    sink_.put(trailer);
  }

 private:
  void open_block() {
    block_left_ = std::min(left_, kStoredBlockBytes);
    auto len = static_cast<std::uint16_t>(block_left_);
    auto nlen = static_cast<std::uint16_t>(~len);
    const char header[5] = {static_cast<char>(block_left_ == left_ ? 1 : 0),  // BFINAL, BTYPE 00
                            static_cast<char>(len & 0xFF), static_cast<char>(len >> 8), static_cast<char>(nlen & 0xFF),
                            static_cast<char>(nlen >> 8)};
    sink_.put(std::string_view(header, sizeof header));
  }

  IdatSink& sink_;
  std::size_t left_;
  std::size_t block_left_ = 0;
  uLong adler_ = adler32_z(0, nullptr, 0);
};

std::string png_of(const BulkLayout& layout, std::uint8_t shade) {
  std::string png;
  png.reserve(layout.file_bytes());
  png.append(kBulkPngSignature);

  std::string ihdr;
  put_be32(ihdr, layout.width);
  put_be32(ihdr, layout.height);
  ihdr.append(std::string_view("\x08\x02\x00\x00\x00", 5));  // 8-bit RGB, no interlace
  put_chunk(png, "IHDR", ihdr);
  // Ancillary, private, safe to copy: decoders that do not know it skip it.
  put_chunk(png, "paDd", std::string(layout.padding, '\0'));

  IdatSink idat(png, layout.zlib_bytes());
  StoredDeflate deflate(idat, layout.raw_bytes());
  std::string row(3 * std::size_t{layout.width} + 1, static_cast<char>(shade));
  row[0] = 0;  // filter type None
  for (std::uint32_t y = 0; y < layout.height; ++y) deflate.put(row);
  deflate.finish();

  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace
}  // namespace standin::bulk_png

namespace standin {

std::size_t smallest_bulk_png() { return bulk_png::BulkLayout{}.file_bytes(); }

std::string make_bulk_png(std::size_t bytes, std::uint8_t shade) {
  if (bytes < smallest_bulk_png()) return bulk_png::png_of(bulk_png::BulkLayout{}, shade).substr(0, bytes);
  return bulk_png::png_of(bulk_png::layout_for(bytes), shade);
}

}  // namespace standin
