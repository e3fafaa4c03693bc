// The example programs run as processes against the stand-in server.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/certificates.h"
#include "support/image_replies.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"

namespace examples_test {

namespace fs = std::filesystem;
using testing_support::ProcessResult;

class ExamplesTest : public testing::Test {
 protected:
  ExamplesTest() { testing_support::write_picture(reference(), 24, 40); }

  fs::path reference() const { return dir_ / "face.png"; }

  ProcessResult run(const char* program, std::vector<std::string> args) {
    testing_support::ProcessOptions options;
    // Every example program takes host, port and CA file as its first three arguments; the test's
    // own arguments follow them.
    options.args = {"127.0.0.1", std::to_string(server_.port()), testing_support::test_pki().ca_file.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return testing_support::run_process(program, "", options);
  }

  testing_support::TempDir dir_;
  testing_support::RunningStandin server_;
};

TEST_F(ExamplesTest, EditCharacterSavesTheEditedPicture) {
  // The "out" subdirectory is never made by the test, so this read succeeding shows that the saved
  // path's directory gets created.
  ProcessResult result = run(TP_EDIT_EXAMPLE, {reference().string(), "smiling", (dir_ / "out/edited.png").string()});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Saved: "), std::string::npos) << result.out;
  tempera::RgbImage edited = tempera::read_image_file(dir_ / "out/edited.png");
  // 512x1024 differs from the 24x40 reference, so the saved picture is the server's reply and not
  // a copy of the input.
  EXPECT_EQ(edited.width(), 512);
  EXPECT_EQ(edited.height(), 1024);
}

TEST_F(ExamplesTest, VideoClipSavesTheFirstFrameAndEveryFrame) {
  // Each frame is the PNG signature plus one distinct byte. That is enough to tell the files apart
  // when they are read back byte for byte.
  const std::string frames[] = {"\x89PNG\r\n\x1a\n0", "\x89PNG\r\n\x1a\n1", "\x89PNG\r\n\x1a\n2"};
  server_.service.set_script(
      {.generate_replies = std::vector{testing_support::images_message({frames[0], frames[1], frames[2]})}});

  ProcessResult result = run(TP_VIDEO_EXAMPLE, {reference().string(), "waves", (dir_ / "first.png").string(),
                                                (dir_ / "frames").string(), "3", "128", "64"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(tempera::read_file(dir_ / "first.png"), frames[0]);
  for (int i = 0; i < 3; ++i) {
    // The names are zero padded to three digits, e.g. index 2 gives frame_002.png.
    EXPECT_EQ(tempera::read_file(dir_ / "frames" / ("frame_00" + std::to_string(i) + ".png")), frames[i]);
  }
  EXPECT_NE(result.out.find("3 frames in "), std::string::npos) << result.out;
}

TEST_F(ExamplesTest, FailuresAndBadArguments) {
  // An empty reply list means the server answers with no images at all.
  server_.service.set_script({.generate_replies = std::vector<ImageGenerationResponse>{}});
  ProcessResult empty = run(TP_VIDEO_EXAMPLE, {"", "p", (dir_ / "none.png").string(), (dir_ / "frames").string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("no frame"), std::string::npos) << empty.err;
  // The failed run must not leave an empty frames directory behind.
  EXPECT_FALSE(fs::exists(dir_ / "frames"));

  ProcessResult missing = run(TP_EDIT_EXAMPLE, {(dir_ / "missing.png").string(), "p", (dir_ / "x.png").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Image not found"), std::string::npos) << missing.err;

  // Exit status 2 is for bad arguments and 1 for failed runs. These three calls give too few
  // arguments, an unknown fourth argument and a non-numeric size.
  EXPECT_EQ(run(TP_EDIT_EXAMPLE, {"only one"}).status, 2);
  EXPECT_EQ(run(TP_EDIT_EXAMPLE, {"r.png", "p", "o.png", "strong"}).status, 2);
  EXPECT_EQ(run(TP_VIDEO_EXAMPLE, {"r.png", "p", "o.png", "dir", "33", "wide", "448"}).status, 2);
}

}  // namespace examples_test
