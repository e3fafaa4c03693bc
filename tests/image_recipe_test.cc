// Recipes stored in image files and read back: by the library, by an outside
// metadata reader, and refused with a clear failure when the file is broken.
#include "tempera/image_recipe.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/pictures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/thrown_messages.h"
#include "tempera/error.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"

namespace image_recipe_test {

namespace fs = std::filesystem;
using tempera::ImageFormat;
using testing_support::TempDir;

// A call that throws no tempera::Error yields "(no failure)", so the equality and prefix checks
// below fail with a readable message.
std::string message_of(const std::function<void()>& call) {
  return testing_support::thrown_message<tempera::Error>(call).value_or("(no failure)");
}

// A lossless WebP (a VP8L bitstream alone), which the codec does not write.
std::string lossless_webp(int width, int height) {
  tempera::RgbImage image = testing_support::picture(width, height);
  uint8_t* out = nullptr;
  // The stride is width * 3 because the RGB image holds three bytes per pixel.
  std::size_t size = WebPEncodeLosslessRGB(image.data(), width, height, width * 3, &out);
  // The encoded bytes are copied before WebPFree releases the buffer that libwebp allocated.
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// The name serves both as the file extension and as the trace label, so the two WebP entries share
// "webp".
struct Picture {
  const char* name;
  std::string bytes;
};

std::vector<Picture> pictures() {
  return {{"png", testing_support::encoded_picture(5, 3, ImageFormat::kPng)},
          {"jpg", testing_support::encoded_picture(5, 3, ImageFormat::kJpeg)},
          {"webp", testing_support::encoded_picture(5, 3, ImageFormat::kWebp)},
          {"webp", lossless_webp(5, 3)}};
}

// Short and long recipes: markup characters and non-ASCII text, and one too
// long for one JPEG segment (extended XMP) and for one read window.
std::vector<std::string> recipes() {
  // The 21-byte phrase is appended until the text reaches 200000 bytes, and each copy carries <, &
  // and quotes that XML must escape.
  std::string long_recipe = R"({"prompt": ")";
  while (long_recipe.size() < 200000) long_recipe += "a fox <&> \"at\" dusk, ";
  long_recipe += R"("})";
  // The empty recipe checks that an empty stored recipe reads back as "" rather than as no recipe.
  return {R"({"prompt": "a fox & a hen <at> 'dawn' — é 🦊", "config": {"seed": 7}})", long_recipe, ""};
}

TEST(ImageRecipe, RoundTripsInEveryFormatAndKeepsThePicture) {
  TempDir dir;
  for (const Picture& picture : pictures()) {
    const tempera::RgbImage before = tempera::decode_image(picture.bytes);
    // Plain codec output must hold no recipe, so that a found recipe can only come from
    // embed_recipe.
    EXPECT_EQ(tempera::find_recipe(picture.bytes), std::nullopt) << picture.name;
    for (const std::string& recipe : recipes()) {
      SCOPED_TRACE(std::string(picture.name) + " with a recipe of " + std::to_string(recipe.size()) + " bytes");
      const std::string with = tempera::embed_recipe(picture.bytes, recipe);
      // embed_recipe returns new bytes, and find_recipe must return exactly the stored text,
      // including the empty one.
      EXPECT_EQ(tempera::find_recipe(with), recipe);
      const fs::path path = dir / (std::string("p.") + picture.name);
      tempera::write_file(path, with);
      EXPECT_EQ(tempera::read_recipe_file(path), recipe);
      const tempera::RgbImage after = tempera::decode_image(with);
      ASSERT_EQ(after.size_bytes(), before.size_bytes());
      // Embedding must leave the decoded pixels byte-for-byte unchanged.
      EXPECT_TRUE(std::equal(after.data(), after.data() + after.size_bytes(), before.data()));
      // Embedding into bytes that already hold a recipe must throw instead of adding a second one.
      const std::string again = message_of([&] { tempera::embed_recipe(with, recipe); });
      EXPECT_TRUE(again.starts_with("cannot store the recipe: the ") && again.find(" already holds ") != again.npos)
          << again;
    }
  }
}

// exiftool, a metadata reader common on Debian, shows the recipe as the tag
// "Recipe" in all three formats, long ones included.
TEST(ImageRecipe, AnOutsideReaderShowsIt) {
  TempDir dir;
  for (const Picture& picture : pictures()) {
    for (const std::string& recipe : recipes()) {
      // An empty recipe is skipped because exiftool's output could not tell it apart from a
      // missing tag.
      if (recipe.empty()) continue;
      SCOPED_TRACE(std::string(picture.name) + " with a recipe of " + std::to_string(recipe.size()) + " bytes");
      const fs::path path = dir / (std::string("p.") + picture.name);
      tempera::write_file(path, tempera::embed_recipe(picture.bytes, recipe));
      testing_support::ProcessResult shown =
          testing_support::run_process("/usr/bin/exiftool", "", {.args = {"-b", "-Recipe", path.string()}});
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(shown.out, recipe) << shown.err;
      testing_support::ProcessResult warnings =
          testing_support::run_process("/usr/bin/exiftool", "", {.args = {"-s3", "-Warning", path.string()}});
      EXPECT_EQ(warnings.out, "");
    }
  }
}

TEST(ImageRecipe, TextThatXmlCannotHoldIsRefused) {
  const std::string png = testing_support::encoded_picture(2, 2, ImageFormat::kPng);
  // These are a control byte, a lone UTF-8 lead byte, the noncharacter U+FFFE, an encoded
  // surrogate and an overlong encoding of '/'.
  for (std::string bad : {std::string("a\x01z"), std::string("\xC3"), std::string("\xEF\xBF\xBE"),
                          std::string("\xED\xA0\x80"), std::string("\xC0\xAF")}) {
    EXPECT_TRUE(message_of([&] { tempera::embed_recipe(png, bad); }).starts_with("the recipe cannot be stored: byte "))
        << bad;
  }
}

// Changes `bytes` by `edit` at the offset of the first `marker`.
std::string edited(std::string bytes, std::string_view marker,
                   const std::function<void(std::string&, std::size_t)>& edit) {
  std::size_t at = bytes.find(marker);
  // A missing marker is recorded as a test failure, and the edit still runs.
  EXPECT_NE(at, std::string::npos) << marker;
  edit(bytes, at);
  return bytes;
}

TEST(ImageRecipe, BrokenFilesFailClearly) {
  const std::string recipe = R"({"prompt": "a fox"})";
  const std::string png = tempera::embed_recipe(testing_support::encoded_picture(5, 3, ImageFormat::kPng), recipe);
  const std::string jpeg = tempera::embed_recipe(testing_support::encoded_picture(5, 3, ImageFormat::kJpeg), recipe);
  const std::string webp = tempera::embed_recipe(testing_support::encoded_picture(5, 3, ImageFormat::kWebp), recipe);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no image", "a text file\n", "it is not a PNG, JPEG or WebP image"},
      {"an empty file", "", "it is not a PNG, JPEG or WebP image"},
      {"a PNG cut short", png.substr(0, png.size() / 2), "the PNG is cut short: chunk '"},
      {"a PNG without IEND", png.substr(0, png.size() - 12), "the PNG is cut short: it ends before its IEND chunk"},
      {"a damaged recipe chunk", edited(png, "a fox", [](std::string& b, std::size_t at) { b[at] = 'A'; }),
       "the PNG recipe chunk at byte 33 is damaged (its CRC does not match)"},
      {"a PNG chunk of no type", edited(png, "IDAT", [](std::string& b, std::size_t at) { b[at] = '\x01'; }),
       "the PNG has no chunk type at byte "},
      {"a JPEG segment longer than the file",
       edited(jpeg, "\xFF\xDB", [](std::string& b, std::size_t at) { b[at + 2] = '\x7F'; }),
       "the JPEG is cut short: segment FFDB at byte "},
      {"a JPEG segment of length 1",
       edited(jpeg, "\xFF\xDB", [](std::string& b, std::size_t at) { b[at + 2] = 0, b[at + 3] = 1; }),
       "the JPEG segment FFDB at byte "},
      {"a JPEG without its end", jpeg.substr(0, jpeg.size() - 2), "the JPEG is cut short: the scan data at byte "},
      {"an XMP value with markup", edited(jpeg, "a fox", [](std::string& b, std::size_t at) { b[at] = '<'; }),
       "the XMP metadata cannot be read: a value holds markup"},
      {"a WebP longer than the file", webp.substr(0, webp.size() - 1),
       "the WebP is cut short: its RIFF chunk runs past the end of the file"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string found = message_of([&] { tempera::find_recipe(c.bytes); });
    // find_recipe messages are checked by prefix, since most end with offsets that depend on the
    // encoder's output.
    EXPECT_TRUE(found.starts_with(c.error)) << found;
    testing_support::write_text_file(dir / "broken", c.bytes);
    const std::string read = message_of([&] { tempera::read_recipe_file(dir / "broken"); });
    // Reading from a path must throw the same message as find_recipe, prefixed only with the
    // quoted path.
    EXPECT_EQ(read, "cannot read the recipe of '" + (dir / "broken").string() + "': " + found);
  }
}

TEST(ImageRecipe, FilesThatCannotBeImagesAreNotRead) {
  TempDir dir;
  // A sparse file of a gigabyte: refused by its size, before a byte is read.
  const fs::path big = dir / "big.png";
  testing_support::write_text_file(big, "\x89PNG\r\n\x1a\n");
  // The file is 1 << 30 = 1073741824 bytes; it holds only the signature, and the error must report
  // the size and limit.
  fs::resize_file(big, std::uintmax_t{1} << 30);
  EXPECT_EQ(message_of([&] { tempera::read_recipe_file(big); }),
            "cannot read '" + big.string() + "': it holds 1073741824 bytes, more than the limit of " +
                std::to_string(tempera::kMaxImageFileBytes) + " bytes");
  // A directory is refused as not a regular file.
  EXPECT_TRUE(message_of([&] { tempera::read_recipe_file(dir.path()); }).find("not a regular file") !=
              std::string::npos);
  // A missing path fails at the open step.
  EXPECT_TRUE(message_of([&] { tempera::read_recipe_file(dir / "missing.png"); }).starts_with("cannot open '"));
}

}  // namespace image_recipe_test
