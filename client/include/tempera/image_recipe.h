// A recipe kept in an image file: a text (this program writes the JSON of
// the prompts and settings that made the picture) stored in the metadata
// place of each format, where common metadata readers show it (exiftool
// shows it as the tag "Recipe" in all three):
//   PNG   an iTXt chunk with the keyword "Recipe", uncompressed, right
//         after IHDR;
//   JPEG  the property "recipe" of namespace kRecipeNamespace in an XMP
//         packet (APP1) after the leading APP0 and APP1 segments; a recipe
//         too long for one segment goes into extended XMP segments, which
//         the standard packet names by their MD5 digest;
//   WebP  the same property in an XMP chunk, last; a simple file (a VP8 or
//         VP8L bitstream alone) becomes an extended one (VP8X) to hold it.
// Adding a recipe changes no byte of the coded picture.
//
// Reading scans the container's chunks or segments through to its end
// without decoding the picture, and also takes a recipe that another tool
// has written as a PNG tEXt or zTXt chunk or a compressed iTXt chunk (at
// most 64 MiB unpacked).
//
// Failures throw tempera::Error: invalid_input for bytes that are no PNG,
// JPEG or WebP or whose container is cut short or broken; as
// read_regular_file does for a file that cannot be read.
//
// Threads: every function here may run on several threads at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tempera {

// The PNG keyword of the recipe chunk.
inline constexpr std::string_view kRecipeKeyword = "Recipe";
// The XMP namespace of the recipe property (JPEG, WebP).
inline constexpr std::string_view kRecipeNamespace = "http://tp-grpc-client.invalid/ns/recipe/1.0/";

// `image` (PNG, JPEG or WebP bytes) with `recipe` stored in it. `recipe`
// must be UTF-8 that XML allows (no C0 control character but tab, line
// feed and carriage return; no U+FFFE or U+FFFF), and the image must hold
// no recipe yet and,
// for JPEG and WebP, no XMP. Throws tempera::Error (invalid_input) for a
// recipe or image that breaks these rules, an image that is none of the
// three or is broken, and a recipe too long for the format (2 GiB in PNG,
// 4 GiB in JPEG and WebP).
std::string embed_recipe(std::string_view image, std::string_view recipe);

// The recipe that `image` holds, or nullopt when it holds none. Throws
// tempera::Error (invalid_input) for bytes that are no PNG, JPEG or WebP, a
// container that is cut short or broken, and a recipe chunk or segment that
// is damaged (a PNG chunk's CRC, an extended XMP's digest, XMP this reader
// cannot take).
std::optional<std::string> find_recipe(std::string_view image);

// The recipe that the regular file at `path` holds (at most
// kMaxImageFileBytes, tempera/image_file.h), as find_recipe finds it: the
// file is opened once, without waiting, and read in parts as the scan goes.
// Throws as find_recipe does, the text naming the path, and
// tempera::Error for a file that cannot be opened or read, is no regular
// file or is too large.
std::optional<std::string> read_recipe_file(const std::filesystem::path& path);

}  // namespace tempera
