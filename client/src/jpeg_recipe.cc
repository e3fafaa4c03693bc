// The recipe in a JPEG: XMP in APP1 segments, extended XMP for a long one.
#include <openssl/evp.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "recipe_formats.h"
#include "tempera/error.h"
#include "xmp_packet.h"

namespace tempera::jpeg_recipe {
namespace {

using namespace std::string_view_literals;

// Both signatures include their terminating NUL, so a payload that starts with one has its XMP
// text or extension header immediately after it.
constexpr std::string_view kXmpSignature = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view kExtensionSignature = "http://ns.adobe.com/xmp/extension/\0"sv;
// The GUID field in each extended segment holds the 32 hexadecimal digits that md5_guid produces
// (16 digest bytes, two digits each).
constexpr std::size_t kGuidLength = 32;
// The 16-bit length field holds at most 65535, and two of those count the field itself, which
// leaves 65533 for signature and body.
constexpr std::size_t kMaxSegmentPayload = 65533;  // a segment's length counts its own two bytes
// The part of an extended packet that one segment carries, as XMP writers
// commonly split it.
constexpr std::size_t kExtensionPart = 65400;

// It never returns, so callers use it as a guard: every structural failure is reported through
// broken_container with "JPEG" as the container.
[[noreturn]] void broken(const std::string& what) { broken_container("JPEG", what); }

// Reads the bytes most significant first; e.g. "\x01\x02" gives 258. Callers pass two-byte segment
// lengths and four-byte extension fields.
std::uint32_t big_endian(std::string_view b) {
  std::uint32_t v = 0;
  for (char c : b) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

// Appends the low `bytes` bytes of v, most significant first, and drops any higher bits; e.g. v =
// 0x1234 with bytes = 2 appends 0x12 then 0x34.
void put_big_endian(std::string& out, std::uint32_t v, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Gives two upper-case digits, e.g. 0xE1 gives "E1". It names markers in messages and spells the
// GUID digits.
std::string hex_byte(unsigned char marker) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[marker >> 4], kDigits[marker & 0xF]};
}

// The MD5 digest of `bytes` in 32 upper-case hexadecimal digits: the GUID
// of an extended XMP packet.
std::string md5_guid(std::string_view bytes) {
  // EVP_MAX_MD_SIZE bounds any digest; for MD5, length comes back as 16, which yields kGuidLength
  // digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw Error("MD5 digest failed", ErrorCause::resource);
  }
  std::string guid;
  for (unsigned int i = 0; i < length; ++i) guid += hex_byte(digest[i]);
  return guid;
}

// Letter case is ignored, so a GUID written in lower case still matches the upper-case output of
// md5_guid; strings of different lengths never match.
bool same_guid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return upper(x) == upper(y);
         });
}

// The parts of the extended packet seen so far.
struct Extension {
  // Sized once to the total length that the first accepted part declares; parts are copied in at
  // their offsets, and gaps stay zero.
  std::string bytes;
  // Kept so that assembled can check coverage; overlapping and repeated parts are accepted.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // offset and length of each
};

// Adds the extended XMP segment `payload` at `pos` to `extension` when it
// belongs to the packet `guid`.
void add_part(Extension& extension, std::string_view guid, std::string_view payload, std::uint64_t file_size,
              std::uint64_t pos) {
  // The fixed header is the signature, the GUID, then the packet's full length and this part's
  // offset, each four bytes big-endian; the data follows.
  const std::size_t header = kExtensionSignature.size() + kGuidLength + 8;
  if (payload.size() < header) broken("extended XMP segment at byte " + std::to_string(pos) + " is malformed");
  // A segment that belongs to another packet is skipped without failing.
  if (!same_guid(payload.substr(kExtensionSignature.size(), kGuidLength), guid)) return;
  const std::uint32_t full = big_endian(payload.substr(kExtensionSignature.size() + kGuidLength, 4));
  const std::uint32_t offset = big_endian(payload.substr(kExtensionSignature.size() + kGuidLength + 4, 4));
  std::string_view data = payload.substr(header);
  // The first accepted part fixes the packet size. Every part must come from the file, so a size
  // larger than the file is refused before the buffer is allocated.
  if (extension.parts.empty()) {
    if (full > file_size) broken("extended XMP at byte " + std::to_string(pos) + " is longer than the file");
    extension.bytes.resize(full);
  }
  // Later parts must give the same total. `full - offset` keeps the check free of overflow; e.g.
  // full 100, offset 90, 20 data bytes: 20 > 10 fails.
  if (full != extension.bytes.size() || offset > full || data.size() > full - offset) {
    broken("extended XMP segment at byte " + std::to_string(pos) + " does not fit its packet");
  }
  std::copy(data.begin(), data.end(), extension.bytes.begin() + offset);
  extension.parts.emplace_back(offset, data.size());
}

// The whole extended packet, or a failure when parts of it are missing or
// its digest is not its GUID.
const std::string& assembled(Extension& extension, std::string_view guid) {
  // Sorting by offset lets one sweep measure the covered prefix; e.g. parts (0,60), (50,50),
  // (120,10) with size 130: covered becomes 60, then 100, then the gap at 120 stops it, and 100 ≠
  // 130 fails.
  std::ranges::sort(extension.parts);
  std::uint64_t covered = 0;
  for (auto [offset, length] : extension.parts) {
    if (offset > covered) break;
    covered = std::max(covered, offset + length);
  }
  if (covered != extension.bytes.size()) broken("extended XMP is incomplete");
  // The GUID is the MD5 of the whole packet, so a mismatch means damaged bytes or parts of
  // different packets.
  if (!same_guid(md5_guid(extension.bytes), guid)) broken("extended XMP is damaged (its digest does not match)");
  return extension.bytes;
}

// Builds FF E1, a two-byte length that counts itself plus signature and body, then the signature
// and the body.
std::string app1(std::string_view signature, std::string_view body) {
  std::string segment = "\xFF\xE1";
  put_big_endian(segment, static_cast<std::uint32_t>(2 + signature.size() + body.size()), 2);
  segment += signature;
  segment += body;
  return segment;
}

// The offset of the marker after the entropy-coded data that starts at
// `pos`: the first 0xFF followed by neither a stuffed 0x00 nor a restart
// marker.
std::uint64_t end_of_scan(ByteReader& bytes, std::uint64_t pos) {
  const std::uint64_t start = pos;
  for (;;) {
    // A 0xFF with no byte after it cannot start a marker, so the scan data runs to the end of the
    // file.
    std::uint64_t ff = bytes.find(pos, 0xFF);
    if (ff + 1 >= bytes.size()) {
      broken("is cut short: the scan data at byte " + std::to_string(start) + " runs to the end of the file");
    }
    auto next = static_cast<unsigned char>(bytes.at(ff + 1, 1)[0]);
    // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers inside the scan, so both
    // are stepped over by two bytes.
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos = ff + 2;
    } else if (next == 0xFF) {
      // Fill bytes: stepping one byte makes the next 0xFF the candidate; e.g. FF FF D9 returns the
      // offset of the second FF.
      pos = ff + 1;
    } else {
      return ff;
    }
  }
}

}  // namespace
}  // namespace tempera::jpeg_recipe

namespace tempera {

JpegScan scan_jpeg(ByteReader& bytes) {
  using namespace jpeg_recipe;
  // The walk below starts at byte 2, right after this start-of-image marker.
  if (!bytes.holds(0, 2) || bytes.at(0, 2) != "\xFF\xD8") broken("has no start-of-image marker");
  JpegScan scan;
  // Starts just after the start-of-image marker and moves past each APP0 or APP1 in the unbroken
  // run that follows it; any other segment ends the run.
  scan.after_leading_app = 2;
  bool leading = true;
  // The extended packet that the standard one names (it comes first).
  std::optional<std::string> guid;
  Extension extension;
  for (std::uint64_t pos = 2;;) {
    const std::string at = " at byte " + std::to_string(pos);
    if (!bytes.holds(pos, 2)) broken("is cut short: it ends before its end-of-image marker");
    std::string_view mark = bytes.at(pos, 2);
    if (static_cast<unsigned char>(mark[0]) != 0xFF) broken("has no marker" + at);
    const auto marker = static_cast<unsigned char>(mark[1]);
    if (marker == 0xFF) {  // a fill byte
      pos += 1;
      continue;
    }
    // The end-of-image marker stops the walk; bytes after it are not read.
    if (marker == 0xD9) break;
    // TEM (0x01) and restart markers have no length field, so only their two marker bytes are
    // skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const std::string segment = "segment FF" + hex_byte(marker) + at;
    // A second start-of-image or an FF 00 outside scan data is not a valid marker here.
    if (marker == 0x00 || marker == 0xD8) broken("has a stray marker FF" + hex_byte(marker) + at);
    if (!bytes.holds(pos + 2, 2)) broken("is cut short: " + segment + " has no length");
    const std::uint32_t length = big_endian(bytes.at(pos + 2, 2));
    // The length counts its own two bytes, so a value below 2 cannot describe a segment.
    if (length < 2) broken(segment + " gives a length below 2");
    if (!bytes.holds(pos + 2, length)) broken("is cut short: " + segment + " runs past the end of the file");
    if (leading && (marker == 0xE0 || marker == 0xE1)) {
      scan.after_leading_app = pos + 2 + length;
    } else {
      leading = false;
    }
    if (marker == 0xE1) {
      std::string_view payload = bytes.at(pos + 4, length - 2);
      if (payload.starts_with(kXmpSignature)) {
        scan.has_xmp = true;
        std::string_view xmp = payload.substr(kXmpSignature.size());
        // The first standard packet that carries a recipe wins, and so does the first GUID named.
        if (!scan.recipe) scan.recipe = xmp_property(xmp, kRecipeNamespace, kRecipeXmpProperty);
        if (!guid) guid = xmp_property(xmp, kXmpNoteNamespace, "HasExtendedXMP");
      } else if (payload.starts_with(kExtensionSignature) && guid) {
        add_part(extension, *guid, payload, bytes.size(), pos);
      }
    }
    pos += 2 + std::uint64_t{length};
    // After the start-of-scan header, the entropy-coded data is skipped up to the next real
    // marker.
    if (marker == 0xDA) pos = end_of_scan(bytes, pos);
  }
  // The extended packet is needed only when the standard packet names one and carries no recipe
  // itself; then its absence or any defect is a failure.
  if (!scan.recipe && guid) {
    if (extension.parts.empty()) broken("extended XMP is missing");
    scan.recipe = xmp_property(assembled(extension, *guid), kRecipeNamespace, kRecipeXmpProperty);
  }
  return scan;
}

std::string jpeg_with_recipe(std::string_view image, const JpegScan& scan, std::string_view recipe) {
  using namespace jpeg_recipe;
  // `scan` must come from scan_jpeg on this same image, because its split offset is used below.
  if (scan.has_xmp) throw Error("the JPEG already holds XMP metadata", ErrorCause::invalid_input);
  std::string segments;
  std::string packet = xmp_packet_with_recipe(recipe);
  // A packet that fits one APP1 payload goes alone; otherwise the standard packet only names the
  // extension by its GUID, and the recipe travels in extended segments.
  if (kXmpSignature.size() + packet.size() <= kMaxSegmentPayload) {
    segments = app1(kXmpSignature, packet);
  } else {
    const std::string extension = xmp_extension_with_recipe(recipe);
    // The total length must fit the four-byte field in each part header.
    if (extension.size() > 0xFFFFFFFFu) throw Error("the recipe is too long for a JPEG", ErrorCause::invalid_input);
    const std::string guid = md5_guid(extension);
    segments = app1(kXmpSignature, xmp_packet_naming_extension(guid));
    // A 150000-byte extension gives parts at offsets 0, 65400 and 130800 carrying 65400, 65400 and
    // 19200 bytes, each with the same GUID and total.
    for (std::size_t offset = 0; offset < extension.size(); offset += kExtensionPart) {
      std::string header(kExtensionSignature);
      header += guid;
      put_big_endian(header, static_cast<std::uint32_t>(extension.size()), 4);
      put_big_endian(header, static_cast<std::uint32_t>(offset), 4);
      segments += app1(header, std::string_view(extension).substr(offset, kExtensionPart));
    }
  }
  // The new segments go after the start-of-image marker and any leading APP0/APP1 segments; the
  // image bytes around them are copied unchanged.
  const auto split = static_cast<std::size_t>(scan.after_leading_app);
  std::string out;
  out.reserve(image.size() + segments.size());
  out += image.substr(0, split);
  out += segments;
  out += image.substr(split);
  return out;
}

}  // namespace tempera
