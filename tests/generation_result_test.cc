// GenerationResult::save and save_all: the content rule, indexes, names.
#include "tempera/generation_result.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace generation_result_test {

namespace fs = std::filesystem;
using tempera::GenerationResult;

const std::string kPng = testing_support::kPngSignature + "not really";
const std::string& kJpeg = testing_support::kJpegStart;

// The PNG and JPEG entries begin with their format's signature but need not be whole pictures.
// save writes the bytes it holds and does not convert them to match the path's extension: the PNG
// bytes go into first.jpg unchanged. Negative indexes count from the end, so with two images -1
// picks the JPEG and -2 the first image again. Missing parent directories such as a/b are created.
TEST(GenerationResult, SaveWritesPngAndJpegBytesUnchangedByIndex) {
  testing_support::TempDir dir;
  GenerationResult result{{kPng, kJpeg}};
  result.save((dir / "a/b/first.jpg").string(), 0, false);
  result.save((dir / "last.png").string(), -1, false);
  result.save((dir / "first_again.png").string(), -2, false);
  EXPECT_EQ(tempera::read_file(dir / "a/b/first.jpg"), kPng);
  EXPECT_EQ(tempera::read_file(dir / "last.png"), kJpeg);
  EXPECT_EQ(tempera::read_file(dir / "first_again.png"), kPng);
}

TEST(GenerationResult, SaveOutsideTheImages) {
  testing_support::TempDir dir;
  GenerationResult empty{{}};
  // An index outside the images does not throw when it is 0 on an empty result or equal to the
  // count. No parent directory is made in that case.
  empty.save((dir / "none/x.png").string(), 0, false);
  EXPECT_FALSE(fs::exists(dir / "none"));  // nothing created

  GenerationResult two{{kPng, kJpeg}};
  two.save((dir / "beyond/x.png").string(), 2, false);
  EXPECT_FALSE(fs::exists(dir / "beyond"));
  // With two images, -3 lies below the first image and throws. The parent directory already exists
  // by then, so the check comes after directory creation.
  EXPECT_THROW(two.save((dir / "below/x.png").string(), -3, false), tempera::Error);
  EXPECT_TRUE(fs::is_directory(dir / "below"));  // created before the index failed
  EXPECT_FALSE(fs::exists(dir / "below/x.png"));
}

TEST(GenerationResult, SaveFailsOnUndecodableBlobAndOnAFileInTheWay) {
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "file", "x");
  // 100 bytes of 'z' carry no image signature, so saving index 0 fails. Index 1 fails because
  // "file" is a regular file and sub cannot be created under it.
  GenerationResult result{{std::string(100, 'z'), kPng}};
  EXPECT_THROW(result.save((dir / "blob.png").string(), 0, false), tempera::Error);
  EXPECT_THROW(result.save((dir / "file/sub/x.png").string(), 1, false), tempera::Error);
}

TEST(GenerationResult, SaveAllNamesFromZeroToFourDigits) {
  testing_support::TempDir dir;
  GenerationResult empty{{}};
  // An empty result still creates the target directory and leaves it empty.
  empty.save_all((dir / "empty/dir").string(), "gen", false);
  EXPECT_TRUE(fs::is_directory(dir / "empty/dir"));
  EXPECT_TRUE(fs::is_empty(dir / "empty/dir"));

  // Names are the prefix, an underscore, the index padded to at least three digits, and always
  // .png whatever the content. Index 1000 gets four digits, and every one of the 1001 images gets
  // its own file.
  GenerationResult many{std::vector<std::string>(1001, kJpeg)};
  many.images[1] = kPng;
  many.save_all((dir / "many").string(), "clip", false);
  EXPECT_EQ(tempera::read_file(dir / "many/clip_000.png"), kJpeg);
  EXPECT_EQ(tempera::read_file(dir / "many/clip_001.png"), kPng);
  EXPECT_TRUE(fs::exists(dir / "many/clip_999.png"));
  EXPECT_TRUE(fs::exists(dir / "many/clip_1000.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "many"), fs::directory_iterator()), 1001);
}

TEST(GenerationResult, VerboseLinesNameTheNormalPath) {
  testing_support::TempDir dir;
  GenerationResult result{{kPng}};
  testing::internal::CaptureStdout();
  // The verbose line shows the normalised path, with "//./" collapsed, and the byte count. An
  // index out of range prints a line naming the index and the image count instead of throwing.
  result.save(dir.path().string() + "//./x.png", 0, true);
  result.save((dir / "y.png").string(), 5, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Saved: " + (dir / "x.png").string() + " (" + std::to_string(kPng.size()) +
                     " bytes)\nNo image at index 5 (got 1 images)\n");
}

}  // namespace generation_result_test
