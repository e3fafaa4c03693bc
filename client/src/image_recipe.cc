/*
 * Reads, checks and embeds a text recipe in PNG, JPEG or WebP bytes. container_of picks the format
 * from the leading signature. The matching scan_ function then finds the recipe, and the matching
 * _with_recipe function builds the new image. Input errors from the format code are reworded with
 * the operation; other causes pass through unchanged.
 */
#include "tempera/image_recipe.h"

#include "byte_reader.h"
#include "recipe_formats.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tempera::image_recipe {
namespace {

enum class Container { png, jpeg, webp };

// Each signature is compared only after holds() confirms enough bytes, so a short input fails the
// test instead of being read past its end. WebP needs 12 bytes for its RIFF and WEBP tags.
Container container_of(ByteReader& bytes) {
  if (bytes.holds(0, 8) && bytes.at(0, 8) == "\x89PNG\r\n\x1a\n") return Container::png;
  if (bytes.holds(0, 3) && bytes.at(0, 3) == "\xFF\xD8\xFF") return Container::jpeg;
  if (bytes.holds(0, 12) && bytes.at(0, 4) == "RIFF" && bytes.at(8, 4) == "WEBP") return Container::webp;
  throw Error("it is not a PNG, JPEG or WebP image", ErrorCause::invalid_input);
}

std::optional<std::string> recipe_in(ByteReader& bytes) {
  switch (container_of(bytes)) {
    case Container::png:
      return scan_png(bytes).recipe;
    case Container::jpeg:
      return scan_jpeg(bytes).recipe;
    case Container::webp:
      return scan_webp(bytes).recipe;
  }
  return std::nullopt;
}

// Throws unless `text` is UTF-8 whose characters XML allows: no C0 control
// character but tab, line feed and carriage return, no U+FFFE or U+FFFF.
void check_recipe_text(std::string_view text) {
  auto refuse = [](std::size_t at, std::string_view why) {
    throw Error("the recipe cannot be stored: byte " + std::to_string(at) + " " + std::string(why),
                ErrorCause::invalid_input);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') refuse(i, "is a control character");
      ++i;
      continue;
    }
    // The lead byte's high one-bits give the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0
    // gives 4. A continuation byte (0x80 to 0xBF) as lead gives 0 and is refused.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) refuse(i, "is not UTF-8");
    // Keeps the lead's payload bits with mask 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes; for C3 A9,
    // 0x03 becomes 0x03 << 6 | 0x29, which is U+00E9.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) refuse(i, "is not UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80 decoding to 0 in two bytes, values above U+10FFFF, and
    // UTF-16 surrogates.
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) refuse(i, "is not UTF-8");
    if (code == 0xFFFE || code == 0xFFFF) refuse(i, "starts a noncharacter");
    i += length;
  }
}

}  // namespace
}  // namespace tempera::image_recipe

namespace tempera {

void broken_container(std::string_view format, const std::string& what) {
  throw Error("the " + std::string(format) + " " + what, ErrorCause::invalid_input);
}

std::string embed_recipe(std::string_view image, std::string_view recipe) {
  using image_recipe::Container;
  // Checked outside the try, so a bad recipe keeps its own message rather than gaining the "cannot
  // store the recipe" prefix.
  image_recipe::check_recipe_text(recipe);
  ByteReader bytes(image);
  try {
    switch (image_recipe::container_of(bytes)) {
      case Container::png:
        return png_with_recipe(image, scan_png(bytes), recipe);
      case Container::jpeg:
        return jpeg_with_recipe(image, scan_jpeg(bytes), recipe);
      case Container::webp:
        return webp_with_recipe(image, scan_webp(bytes), recipe);
    }
  } catch (const Error& e) {
    // Only input errors are reworded; any other cause is rethrown unchanged.
    if (e.cause() != ErrorCause::invalid_input) throw;
    throw Error("cannot store the recipe: " + std::string(e.what()), ErrorCause::invalid_input);
  }
  return std::string(image);
}

std::optional<std::string> find_recipe(std::string_view image) {
  ByteReader bytes(image);
  return image_recipe::recipe_in(bytes);
}

std::optional<std::string> read_recipe_file(const std::filesystem::path& path) {
  RegularFile file = open_regular_file(path, kMaxImageFileBytes);
  ByteReader bytes(file.fd(), file.size(), path);
  try {
    return image_recipe::recipe_in(bytes);
  } catch (const Error& e) {
    // As in embed_recipe, only input errors gain the quoted path; others propagate as thrown.
    if (e.cause() != ErrorCause::invalid_input) throw;
    throw Error("cannot read the recipe of '" + quoted_path(path.native()) + "': " + e.what(),
                ErrorCause::invalid_input);
  }
}

}  // namespace tempera
