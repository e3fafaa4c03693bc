// The recipe in a WebP: an XMP chunk in the extended format.
#include "recipe_formats.h"
#include "tempera/error.h"
#include "xmp_packet.h"

namespace tempera::webp_recipe {
namespace {

// Bits of the first VP8X payload byte: kXmpFlag marks an XMP chunk and kAlphaFlag an image with
// alpha.
constexpr unsigned char kXmpFlag = 0x04;
constexpr unsigned char kAlphaFlag = 0x10;
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFEu;

[[noreturn]] void broken(const std::string& what) { broken_container("WebP", what); }

// Reads the bytes least significant first by walking them from the last: the two bytes 0x20 0x03
// give 0x0320, which is 800.
std::uint32_t little_endian(std::string_view b) {
  std::uint32_t v = 0;
  for (std::size_t i = b.size(); i > 0; --i) v = v << 8 | static_cast<unsigned char>(b[i - 1]);
  return v;
}

// Appends the low `bytes` bytes of `v`, least significant first; any higher bytes are dropped.
void put_little_endian(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void set_little_endian_32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The size of the simple file's bitstream in `chunk` (VP8 or VP8L) at `pos`.
void read_bitstream_size(ByteReader& bytes, std::uint64_t pos, std::string_view fourcc, std::uint32_t size,
                         WebpScan& scan) {
  const std::string at = " at byte " + std::to_string(pos);
  if (fourcc == "VP8 ") {
    if (size < 10) broken("VP8 chunk" + at + " is too short for its frame header");
    std::string_view header = bytes.at(pos + 8, 10);
    if (header.substr(3, 3) != "\x9D\x01\x2A") broken("VP8 chunk" + at + " has no key frame start code");
    // Width and height follow the three-byte tag and the start code, and only their low 14 bits
    // count.
    scan.width = little_endian(header.substr(6, 2)) & 0x3FFF;
    scan.height = little_endian(header.substr(8, 2)) & 0x3FFF;
  } else {
    if (size < 5) broken("VP8L chunk" + at + " is too short for its header");
    std::string_view header = bytes.at(pos + 8, 5);
    if (static_cast<unsigned char>(header[0]) != 0x2F) broken("VP8L chunk" + at + " has no signature");
    // These 32 bits follow the signature. Bits 0-13 hold the width minus one, bits 14-27 the
    // height minus one, and bit 28 the alpha hint; low bits of 799 give a width of 800.
    const std::uint32_t bits = little_endian(header.substr(1, 4));
    scan.width = (bits & 0x3FFF) + 1;
    scan.height = ((bits >> 14) & 0x3FFF) + 1;
    scan.alpha = (bits >> 28) & 1;
  }
  if (scan.width == 0 || scan.height == 0) broken("bitstream" + at + " gives no size");
}

// The size field holds the unpadded length, and an odd length gets one zero pad byte: 5 data bytes
// make 8 + 5 + 1 = 14 bytes.
std::string chunk(std::string_view fourcc, std::string_view data) {
  std::string out(fourcc);
  put_little_endian(out, static_cast<std::uint32_t>(data.size()), 4);
  out += data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

}  // namespace
}  // namespace tempera::webp_recipe

namespace tempera {

// Walks the chunks of the RIFF chunk in order and checks that each header and body lies inside it.
// The chunk at byte 12 must be VP8X, VP8 or VP8L. Width, height and alpha are filled only for a
// simple file, from its bitstream.
WebpScan scan_webp(ByteReader& bytes) {
  using namespace webp_recipe;
  if (!bytes.holds(0, 12) || bytes.at(0, 4) != "RIFF" || bytes.at(8, 4) != "WEBP") broken("has no RIFF header");
  WebpScan scan;
  const std::uint32_t riff_size = little_endian(bytes.at(4, 4));
  if (riff_size < 4) broken("RIFF header gives a size below 4");
  if (!bytes.holds(8, riff_size)) broken("is cut short: its RIFF chunk runs past the end of the file");
  // riff_end is the 8 header bytes plus the size; any bytes after it belong to no chunk the loop
  // reads.
  scan.riff_end = 8 + std::uint64_t{riff_size};
  for (std::uint64_t pos = 12; pos < scan.riff_end;) {
    const std::string at = " at byte " + std::to_string(pos);
    if (scan.riff_end - pos < 8) broken("is cut short: the chunk" + at + " has no whole header");
    std::string_view header = bytes.at(pos, 8);
    const std::string fourcc(header.substr(0, 4));
    const std::uint32_t size = little_endian(header.substr(4, 4));
    if (size > scan.riff_end - pos - 8) {
      broken("is cut short: chunk '" + fourcc + "'" + at + " runs past the end of its RIFF chunk");
    }
    if (pos == 12) {
      if (fourcc == "VP8X") {
        if (size < 10) broken("VP8X chunk is too short");
        // Byte 12 is never 0, so a vp8x of 0 means the file has no VP8X chunk.
        scan.vp8x = pos;
      } else if (fourcc == "VP8 " || fourcc == "VP8L") {
        read_bitstream_size(bytes, pos, fourcc, size, scan);
      } else {
        broken("does not start with a VP8, VP8L or VP8X chunk");
      }
    }
    if (fourcc == "XMP ") {
      // Only the first XMP chunk's recipe is kept, though has_xmp turns on for any XMP chunk.
      if (!scan.has_xmp) scan.recipe = xmp_property(bytes.at(pos + 8, size), kRecipeNamespace, kRecipeXmpProperty);
      scan.has_xmp = true;
    }
    // A last chunk of odd size may lack its pad byte.
    pos += 8 + std::uint64_t{size} + (size % 2);
  }
  return scan;
}

// Keeps bytes 12 to riff_end as they are and appends an XMP chunk. A simple file first gets a VP8X
// chunk built from the scan; an extended one gets the XMP flag set in place. Bytes past riff_end
// follow unchanged.
std::string webp_with_recipe(std::string_view image, const WebpScan& scan, std::string_view recipe) {
  using namespace webp_recipe;
  if (scan.has_xmp) throw Error("the WebP already holds XMP metadata", ErrorCause::invalid_input);
  const std::string packet = xmp_packet_with_recipe(recipe);
  const auto riff_end = static_cast<std::size_t>(scan.riff_end);
  std::string head;  // "RIFF", its size, "WEBP" and a VP8X chunk
  std::string_view body;
  if (scan.vp8x != 0) {
    head = std::string(image.substr(0, 12));
    body = image.substr(12, riff_end - 12);
  } else {
    std::string vp8x;
    vp8x += static_cast<char>(kXmpFlag | (scan.alpha ? kAlphaFlag : 0));
    vp8x += std::string(3, '\0');
    // The canvas width and height are stored minus one, in three bytes each: a width of 800 is
    // written as 799.
    put_little_endian(vp8x, scan.width - 1, 3);
    put_little_endian(vp8x, scan.height - 1, 3);
    head = std::string(image.substr(0, 12)) + chunk("VP8X", vp8x);
    body = image.substr(12, riff_end - 12);
  }
  // The RIFF chunk ends with its pad byte when its size is odd.
  const std::uint64_t riff_size =
      head.size() - 8 + body.size() + (body.size() % 2) + 8 + packet.size() + (packet.size() % 2);
  if (riff_size > kMaxRiffSize || packet.size() > kMaxRiffSize) {
    throw Error("the recipe is too long for a WebP file", ErrorCause::invalid_input);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(riff_size) + 8 + image.size() - riff_end);
  out += head;
  out += body;
  if (body.size() % 2 != 0) out += '\0';
  out += chunk("XMP ", packet);
  set_little_endian_32(out, 4, static_cast<std::uint32_t>(riff_size));
  // vp8x + 8 is the flag byte just past the VP8X chunk header; it has the same offset in `out`,
  // since head keeps the first 12 bytes.
  if (scan.vp8x != 0) out[static_cast<std::size_t>(scan.vp8x) + 8] |= static_cast<char>(kXmpFlag);
  out += image.substr(riff_end);
  return out;
}

}  // namespace tempera
