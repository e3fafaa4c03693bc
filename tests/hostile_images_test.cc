// Server images that cost a decoder far more than their size, seen by a
// protocol-2 host in process against the stand-in: the run's "timeout"
// bounds the decoding of a corrupt tensor and the conversion of a PNG bomb,
// and a preview above the preview's pixel limit is skipped undecoded.
#include "support/hostile_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace hostile_images_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::json_lines;
using testing_support::RunningStandin;
using testing_support::RunResult;

class HostileImages : public testing::Test {
 protected:
  HostileImages() { fs::create_directories(tmp()); }

  fs::path tmp() const { return dir_.path() / "tmp"; }

  RunResult run(json request) const {
    return testing_support::run_front_end_on(testing_support::protocol_2_line(std::move(request), server_.port()),
                                             setup_);
  }

  testing_support::TempDir dir_;
  RunningStandin server_;
  tp::FrontEndSetup setup_ = testing_support::trusting_setup(tmp());
};

// A tensor of 120 kB whose header claims 265 million values holds fpzip for
// many seconds; the run's "timeout" of one second ends its decoding, the run
// answers DEADLINE_EXCEEDED, and nothing is written.
TEST_F(HostileImages, TheTimeoutEndsTheDecodingOfACorruptTensor) {
  server_.service.set_script({.generate_replies = std::vector{testing_support::images_message(
                                  {testing_support::slow_tensor(9400, 9400, 120'000)})}});
  const fs::path out = dir_.path() / "out" / "image.png";
  RunResult result = run({{"op", "generate"}, {"timeout", 1}, {"output_path", out.string()}});
  std::vector<json> lines = json_lines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out;
  EXPECT_EQ(lines.back()["success"], false) << result.out;
  EXPECT_EQ(lines.back()["code"], "DEADLINE_EXCEEDED") << result.out;
  EXPECT_FALSE(fs::exists(out));
}

// A final PNG of 16384 x 16384 pixels (800 kB) saved as JPEG: its
// conversion takes seconds, and the "timeout" of one second abandons it.
TEST_F(HostileImages, TheTimeoutEndsTheConversionOfAPngBomb) {
  server_.service.set_script(
      {.generate_replies = std::vector{testing_support::images_message({testing_support::png_bomb(16384, 16384)})}});
  const fs::path out = dir_.path() / "image.jpg";
  RunResult result = run({{"op", "generate"}, {"timeout", 1}, {"output_path", out.string()}});
  std::vector<json> lines = json_lines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out;
  EXPECT_EQ(lines.back()["code"], "DEADLINE_EXCEEDED") << result.out;
  EXPECT_FALSE(fs::exists(out));
}

// A preview of 4097 x 4096 pixels, one row above the limit, is skipped
// before it is decoded: while the server holds the stream open until the
// "timeout", no preview event comes.
TEST_F(HostileImages, APreviewAboveThePixelLimitIsSkipped) {
  ImageGenerationResponse preview = testing_support::sampling_message(1);
  preview.set_previewimage(testing_support::png_bomb(4097, 4096));
  server_.service.set_script({.generate_replies = std::vector{preview}, .generate_holds = true});
  RunResult result = run({{"op", "generate"}, {"timeout", 3}, {"progress", true}, {"previews", true}});
  std::vector<json> lines = json_lines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out;
  for (const json& line : lines) EXPECT_NE(line.value("event", ""), "preview") << line;
  EXPECT_EQ(lines.back()["code"], "DEADLINE_EXCEEDED") << result.out;
}

}  // namespace hostile_images_test
