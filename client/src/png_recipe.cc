// The recipe in a PNG: a text chunk with the keyword "Recipe".
#include <zlib.h>

#include <algorithm>

#include "recipe_formats.h"
#include "tempera/error.h"
#include "tempera/image_recipe.h"

namespace tempera::png_recipe {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// This is the PNG limit of 2^31 - 1 on a chunk's length. A longer length field marks the file as
// broken, and a recipe that would push its chunk past the limit is refused.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// This is the longest keyword PNG allows. The scan reads at most one byte more (the NUL) from a
// text chunk to find its keyword.
constexpr std::size_t kMaxKeyword = 79;

// The caller must pass at least four bytes. Each byte is made unsigned first so that bytes of 0x80
// and above don't sign-extend into the high bits.
std::uint32_t big_endian_32(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

void put_big_endian_32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xFF);
}

// Callers pass the chunk from its type on, because a PNG chunk's CRC covers the type and data but
// not the length. crc32_z takes a size_t length, so nothing is cut to 32 bits.
std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

[[noreturn]] void broken(const std::string& what) { broken_container("PNG", what); }

// The scan uses this to tell a real chunk header from other bytes at that offset.
bool is_type(std::string_view type) {
  return std::ranges::all_of(type, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Each byte is taken as the code point of the same value. For example, 0xE9 becomes 0xC3 0xA9
// (0xC0 | 3 and 0x80 | 0x29). The output can grow to twice the reserved size.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The zlib stream `packed` unpacked, at most kMaxUnpackedRecipeBytes.
std::string inflated(std::string_view packed) {
  z_stream stream{};
  // inflateInit expects a zlib header, which is the form zTXt and iTXt store. The zeroed stream
  // makes zlib use its default allocators.
  if (inflateInit(&stream) != Z_OK)
    throw Error("cannot unpack the PNG's recipe: zlib failed to start", ErrorCause::resource);
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  char buffer[65536];
  int status = Z_OK;
  std::size_t left = packed.size();
  // The loop runs only while inflate returns Z_OK. Z_STREAM_END, an error or Z_BUF_ERROR all end
  // it, and after the loop only Z_STREAM_END counts as success.
  while (status == Z_OK) {
    // avail_in is a uInt, so the input is handed over at most 1 GiB at a time. `left` counts what
    // inflate has not consumed yet.
    const auto give = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    stream.avail_in = give;
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    left -= give - stream.avail_in;
    out.append(buffer, sizeof buffer - stream.avail_out);
    // The limit is checked after appending, so the text may pass it by up to one buffer (64 KiB)
    // before the error is thrown.
    if (out.size() > kMaxUnpackedRecipeBytes) {
      inflateEnd(&stream);
      broken("recipe chunk unpacks to more than " + std::to_string(kMaxUnpackedRecipeBytes) + " bytes");
    }
    if (status == Z_BUF_ERROR && stream.avail_out != 0) break;  // the input ends before the stream
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) broken("recipe chunk's compressed text is corrupt");
  return out;
}

// The text of a tEXt, zTXt or iTXt chunk (`type`, `data` after its keyword's
// NUL), as UTF-8.
std::string text_of(std::string_view type, std::string_view data) {
  if (type == "tEXt") return latin1_to_utf8(data);
  if (type == "zTXt") {
    // The zTXt method byte must be 0 (zlib deflate), and the text it unpacks to is Latin-1.
    if (data.empty() || data[0] != 0) broken("recipe chunk names an unknown compression method");
    return latin1_to_utf8(inflated(data.substr(1)));
  }
  // iTXt: compression flag and method, language tag, translated keyword, text.
  if (data.size() < 2) broken("recipe chunk is malformed");
  // The method byte is checked only when the compression flag is set. Uncompressed iTXt text is
  // returned as it is, since iTXt holds UTF-8.
  const bool compressed = data[0] != 0;
  if (compressed && data[1] != 0) broken("recipe chunk names an unknown compression method");
  std::size_t language_end = data.find('\0', 2);
  std::size_t translated_end =
      language_end == std::string_view::npos ? std::string_view::npos : data.find('\0', language_end + 1);
  if (translated_end == std::string_view::npos) broken("recipe chunk is malformed");
  std::string_view text = data.substr(translated_end + 1);
  return compressed ? inflated(text) : std::string(text);
}

}  // namespace
}  // namespace tempera::png_recipe

namespace tempera {

// Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so the next chunk
// starts length + 12 bytes on. The scan checks only the recipe chunk's CRC and stops at IEND, so
// anything after IEND is never read.
PngScan scan_png(ByteReader& bytes) {
  using namespace png_recipe;
  if (!bytes.holds(0, kSignature.size()) || bytes.at(0, kSignature.size()) != kSignature) {
    broken("signature is missing");
  }
  PngScan scan;
  for (std::uint64_t pos = kSignature.size();;) {
    const std::string at = " at byte " + std::to_string(pos);
    if (!bytes.holds(pos, 8)) {
      broken(pos == bytes.size() ? "is cut short: it ends before its IEND chunk"
                                 : "is cut short: the chunk" + at + " has no whole header");
    }
    std::string_view header = bytes.at(pos, 8);
    const std::uint32_t length = big_endian_32(header);
    const std::string type(header.substr(4, 4));
    if (!is_type(type)) broken("has no chunk type" + at);
    const std::string chunk = "chunk '" + type + "'" + at;
    // This is checked before the 64-bit sum below, which cannot overflow.
    if (length > kMaxChunkLength) broken(chunk + " is longer than a chunk may be");
    if (!bytes.holds(pos, std::uint64_t{length} + 12)) {
      broken("is cut short: " + chunk + " runs past the end of the file");
    }
    // A sound file gives after_header = 8 + 12 + 13 = 33.
    if (pos == kSignature.size()) {
      if (type != "IHDR" || length != 13) broken("does not start with its IHDR chunk");
      scan.after_header = pos + 12 + length;
    }
    // Only the first matching chunk is read. If no NUL turns up within the first 80 data bytes,
    // the chunk is taken as not a recipe.
    if (!scan.recipe && (type == "tEXt" || type == "zTXt" || type == "iTXt")) {
      std::string_view head = bytes.at(pos + 8, std::min<std::size_t>(length, kMaxKeyword + 1));
      const std::size_t nul = head.find('\0');
      if (nul != std::string_view::npos && head.substr(0, nul) == kRecipeKeyword) {
        std::string_view whole = bytes.at(pos + 4, std::size_t{length} + 8);  // type, data and CRC
        if (crc_of(whole.substr(0, std::size_t{length} + 4)) != big_endian_32(whole.substr(length + 4))) {
          broken("recipe chunk" + at + " is damaged (its CRC does not match)");
        }
        // The text starts after the keyword's NUL. For a 6-byte keyword, nul is 6, so the text
        // begins at data offset 7 (offset 11 in `whole`) and runs for length - 7 bytes.
        scan.recipe = text_of(type, whole.substr(4 + nul + 1, length - nul - 1));
      }
    }
    if (type == "IEND") return scan;
    pos += std::uint64_t{length} + 12;
  }
}

// `scan` must come from scanning these same bytes, since its after_header offset is used to split
// them.
std::string png_with_recipe(std::string_view image, const PngScan& scan, std::string_view recipe) {
  using namespace png_recipe;
  // A second recipe chunk would never be read back, because scan_png keeps only the first.
  if (scan.recipe) throw Error("the PNG already holds a recipe", ErrorCause::invalid_input);
  std::string data(kRecipeKeyword);
  data += std::string_view("\0\0\0\0\0", 5);  // keyword end, not compressed, method, no language, no translation
  // The check is written as a subtraction so the sum of the two sizes cannot overflow.
  if (recipe.size() > kMaxChunkLength - data.size()) {
    throw Error("the recipe is too long for a PNG chunk", ErrorCause::invalid_input);
  }
  data += recipe;
  std::string chunk;
  chunk.reserve(data.size() + 12);
  put_big_endian_32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += "iTXt";
  chunk += data;
  put_big_endian_32(chunk, crc_of(std::string_view(chunk).substr(4)));

  // The new chunk goes right after IHDR, ahead of every other chunk.
  const auto split = static_cast<std::size_t>(scan.after_header);
  std::string out;
  out.reserve(image.size() + chunk.size());
  out += image.substr(0, split);
  out += chunk;
  out += image.substr(split);
  return out;
}

}  // namespace tempera
