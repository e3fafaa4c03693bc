// The recipe of tempera/image_recipe.h in each container: a scan that reads
// the container's chunks or segments through to their end (never the coded
// picture), finding the recipe and where one would go, and the writing of a
// recipe into bytes that a scan has found sound.
//
// Each scan throws tempera::Error (invalid_input) for a container that is
// cut short or broken, naming the chunk or segment and its offset, and as
// ByteReader::at does when the file cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "byte_reader.h"

namespace tempera {

// The most bytes an unpacked recipe may take (a compressed PNG text chunk).
inline constexpr std::uint64_t kMaxUnpackedRecipeBytes = std::uint64_t{64} << 20;

struct PngScan {
  std::optional<std::string> recipe;  // the first text chunk whose keyword is kRecipeKeyword
  std::uint64_t after_header = 0;     // where IHDR ends
};
PngScan scan_png(ByteReader& bytes);
// `image` with an iTXt chunk holding `recipe` after IHDR.
std::string png_with_recipe(std::string_view image, const PngScan& scan, std::string_view recipe);

struct JpegScan {
  std::optional<std::string> recipe;    // from the XMP, extended XMP included
  bool has_xmp = false;                 // a standard XMP segment
  std::uint64_t after_leading_app = 0;  // where the APP0 and APP1 segments after SOI end
};
JpegScan scan_jpeg(ByteReader& bytes);
// `image` with XMP segments holding `recipe` after its leading APP0 and
// APP1 segments.
std::string jpeg_with_recipe(std::string_view image, const JpegScan& scan, std::string_view recipe);

struct WebpScan {
  std::optional<std::string> recipe;  // from the XMP chunk
  bool has_xmp = false;
  std::uint64_t riff_end = 0;           // where the RIFF chunk ends
  std::uint64_t vp8x = 0;               // the offset of the VP8X chunk; 0 for a simple file
  std::uint32_t width = 0, height = 0;  // of a simple file's bitstream
  bool alpha = false;                   // a simple lossless bitstream that says it uses alpha
};
WebpScan scan_webp(ByteReader& bytes);
// `image` with an XMP chunk holding `recipe` last in its RIFF chunk, made an
// extended file first if it is a simple one.
std::string webp_with_recipe(std::string_view image, const WebpScan& scan, std::string_view recipe);

// Throws the invalid_input error "<format> <what>": the container is broken.
[[noreturn]] void broken_container(std::string_view format, const std::string& what);

}  // namespace tempera
