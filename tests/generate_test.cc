// The "generate" operation in process, over TLS against the stand-in server:
// the reference guard, the output file, the request the server receives,
// scripted replies and failures. Temporary outputs go to a directory of the
// test's own; program_test.cc runs what needs a process's own environment
// (home directory, working directory).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "config_generated.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/pictures.h"
#include "support/received_requests.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"

namespace generate_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::generate_requests;
using testing_support::images_message;
using testing_support::RunningStandin;
using testing_support::RunResult;
using testing_support::write_picture;

// kPng and kJpeg are each a real format signature followed by filler bytes, so the saved output
// can be compared byte for byte with what the server sent.
const std::string kPng = testing_support::kPngSignature + "bytes";
const std::string kJpeg = testing_support::kJpegStart + "\xFF\xE0jpeg";

// One test's world outside /tmp, so that its temporary directory is the
// only reference root within it (besides ~/Library/Caches).
class GenerateTest : public testing::Test {
 protected:
  // Creates the tmp and out directories under a base outside /tmp before each test.
  GenerateTest() : base_(testing_support::TempDir::outside_tmp()) {
    for (auto dir : {tmp(), out()}) fs::create_directories(dir);
  }

  fs::path tmp() const { return base_ / "tmp"; }
  fs::path out() const { return base_ / "out"; }

  RunResult run(json request) {
    request["op"] = "generate";
    return testing_support::run_front_end_on(testing_support::request_line(request, server_.port()),
                                             testing_support::trusting_setup(tmp()));
  }

  // Lists only the direct entries of tmp.
  std::vector<fs::path> tmp_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tmp())) files.push_back(entry.path());
    return files;
  }

  void script(std::vector<ImageGenerationResponse> replies, grpc::Status status = grpc::Status::OK) {
    server_.service.set_script({.generate_replies = std::move(replies), .generate_status = std::move(status)});
  }

  testing_support::TempDir base_;
  RunningStandin server_;
};

// The JSON line, which is the only line unless a "gRPC Error" line leads it.
json response_of(const RunResult& result) {
  std::size_t lines = std::count(result.out.begin(), result.out.end(), '\n');
  EXPECT_EQ(lines, result.out.starts_with("gRPC Error: ") ? 2u : 1u) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n"));
  return json::parse(testing_support::last_line(result.out));
}

// generic marks failures that are also copied to standard error with the "tp_grpc_client error: "
// prefix. All other failures leave standard error empty.
void expect_failure(const RunResult& result, const std::string& error, bool generic) {
  json response = response_of(result);
  EXPECT_EQ(response["success"], false);
  EXPECT_EQ(response["error"], error);
  EXPECT_EQ(result.err, generic ? "tp_grpc_client error: " + error + "\n" : "");
  EXPECT_EQ(result.status, 1);
}

TEST_F(GenerateTest, TextToImageLandsInATemporaryFile) {
  // A start size of 1 by 2 comes back as a 64 by 128 image, so each unit is 64 pixels.
  RunResult result = run({{"prompt", "a red fox"}, {"config", {{"start_width", 1}, {"start_height", 2}}}});
  json response = response_of(result);
  ASSERT_EQ(response["success"], true) << result.out << result.err;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  fs::path output = response["output_path"].get<std::string>();
  EXPECT_EQ(output.parent_path(), tmp());
  std::string name = output.filename().string();
  // "tpgen_" (6) plus 8 characters plus ".png" (4) is 18. The first character outside the allowed
  // set after position 6 is at 14, the dot, so all 8 are lower-case letters, digits or
  // underscores.
  EXPECT_TRUE(name.starts_with("tpgen_") && name.ends_with(".png") && name.size() == 18) << name;
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", 6), 14u) << name;
  struct stat info {};
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(response["file_size"], info.st_size);
  tempera::RgbImage image = tempera::read_image_file(output);
  EXPECT_EQ(image.width(), 64);
  EXPECT_EQ(image.height(), 128);
  double elapsed = response["elapsed"];
  EXPECT_GE(elapsed, 0.0);
  // elapsed has at most three decimals.
  EXPECT_EQ(std::round(elapsed * 1000) / 1000, elapsed);

  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].prompt(), "a red fox");
  EXPECT_EQ(requests[0].negativeprompt(), "");
  // A text-to-image request carries this user and scale factor 1, and has no image, no contents
  // and no chunking.
  EXPECT_EQ(requests[0].user(), "heron-client");
  EXPECT_EQ(requests[0].scalefactor(), 1);
  EXPECT_FALSE(requests[0].has_image());
  EXPECT_EQ(requests[0].contents_size(), 0);
  EXPECT_FALSE(requests[0].chunked());
}

TEST_F(GenerateTest, ReferenceImageTravelsAsADigestNamedBlob) {
  write_picture(tmp() / "ref.png", 8, 6);
  write_picture(tmp() / "sub/ref.jpg", 3, 3);
  // The second path passes through sub/.. but stays inside tmp, so it is accepted.
  for (const fs::path& path : {tmp() / "ref.png", tmp() / "sub/../sub/ref.jpg"}) {
    RunResult result = run({{"reference_image_path", path.string()},
                            {"config", {{"start_width", 1}, {"start_height", 1}, {"strength", 0.5}}}});
    EXPECT_EQ(response_of(result)["success"], true) << path << result.out << result.err;
  }
  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    ASSERT_EQ(request.contents_size(), 1);
    // Both the 8 by 6 and the 3 by 3 references arrive as 68 + 64*64*6 = 24644 bytes, sized to the
    // 64 by 64 generation.
    EXPECT_EQ(request.contents(0).size(), 68u + 64 * 64 * 6);
    EXPECT_EQ(request.image().size(), 32u);  // the server checked it is the digest of the blob
  }
}

TEST_F(GenerateTest, GuardRefusesBeforeAnythingHappens) {
  fs::create_directories(base_ / "outside");
  fs::create_symlink("/etc/hostname", tmp() / "link.png");
  fs::create_symlink(base_ / "outside", tmp() / "dirlink");
  write_picture(base_ / "outside" / "real.png", 8, 6);
  // Refused paths include a .. out of /tmp, prefix look-alikes (/tmpfoo, Cachesx), a double slash,
  // a file outside, a link to /etc/hostname, and a linked directory. The seed of -1 would be a
  // range failure, so the guard answers before any range check.
  for (const std::string& path : std::vector<std::string>{
           "/tmp/../etc/x.png", "/tmpfoo/x.png", "//tmp/x.png", (base_ / "outside/real.png").string(),
           (tmp() / "link.png").string(), (tmp() / "dirlink/real.png").string(),
           (tmp() / "dirlink/../outside/real.png").string(), "~/Library/Cachesx/a.png"}) {
    RunResult result = run({{"reference_image_path", path}, {"config", {{"seed", -1}}}});
    expect_failure(result, "reference_image_path must be under a temporary directory", false);
  }
  EXPECT_TRUE(server_.service.calls().empty());
  auto left = tmp_files();
  // The guard runs before the output file is prepared.
  EXPECT_EQ(left.size(), 2u);  // the two links, no output file
}

// The empty output file is prepared first, then the missing reference fails through the generic
// handler before any call.
TEST_F(GenerateTest, MissingReferenceFailsAfterTheOutputFileIsMade) {
  RunResult result = run({{"reference_image_path", (tmp() / "missing.png").string()}});
  expect_failure(result, "Image not found: " + (tmp() / "missing.png").string(), true);
  EXPECT_TRUE(server_.service.calls().empty());
  auto left = tmp_files();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::file_size(left[0]), 0u);
}

TEST_F(GenerateTest, OutputPathsGetTheirDirectories) {
  // A missing parent chain is created, and a bare file in an existing directory works too.
  for (const fs::path& path : {out() / "a/b/out.png", out() / "bare.png"}) {
    RunResult result = run({{"output_path", path.string()}, {"config", {{"start_width", 1}, {"start_height", 1}}}});
    json response = response_of(result);
    EXPECT_EQ(response["output_path"], path.string()) << result.out << result.err;
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(response["file_size"], fs::file_size(path));
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(GenerateTest, ScriptedStreamsAndWhatIsSaved) {
  ImageGenerationResponse empty_signpost;
  empty_signpost.mutable_currentsignpost();
  // The first non-empty image is saved as sent. The empty image and the second message's image are
  // ignored.
  script({testing_support::signpost_message([](auto& s) { s.mutable_textencoded(); }), empty_signpost,
          images_message({kJpeg, "", kPng}, [](auto& s) { s.mutable_sampling(); }), images_message({kPng})});

  RunResult result = run({{"output_path", (out() / "out.jpg").string()}});
  EXPECT_EQ(response_of(result)["success"], true) << result.out;
  EXPECT_EQ(tempera::read_file(out() / "out.jpg"), kJpeg);  // the first image, unchanged
  EXPECT_FALSE(fs::exists(out() / "out_1.jpg"));            // and only that one

  script({images_message({kPng, kJpeg})});
  // Encoded replies are not converted: PNG bytes are written to a .jpg path unchanged.
  run({{"output_path", (out() / "png_as.jpg").string()}});
  EXPECT_EQ(tempera::read_file(out() / "png_as.jpg"), kPng);
}

TEST_F(GenerateTest, TensorRepliesAreDecodedToTheExtensionsFormat) {
  // Tensor replies are decoded and written in the format the .png extension names.
  server_.service.set_script({.reply_format = standin::ReplyFormat::kTensor});
  RunResult result = run({{"output_path", (out() / "tensor.png").string()},
                          {"prompt", "p"},
                          {"config", {{"start_width", 1}, {"start_height", 1}}}});
  EXPECT_EQ(response_of(result)["success"], true) << result.out << result.err;
  std::string bytes = tempera::read_file(out() / "tensor.png");
  EXPECT_EQ(tempera::sniff_image_format(bytes), tempera::ImageFormat::kPng);
  EXPECT_EQ(tempera::decode_image(bytes).width(), 64);
}

TEST_F(GenerateTest, NoImagesAndBrokenStreams) {
  const ImageGenerationResponse signpost = testing_support::signpost_message([](auto& s) { s.mutable_imagedecoded(); });
  // A stream whose only image is empty fails without the generic handler.
  script({signpost, images_message({""})});
  expect_failure(run({}), "Generation produced no images", false);

  // An error status after an image has arrived still fails the run, and no file is written.
  script({signpost, images_message({kPng})}, grpc::Status(grpc::StatusCode::INTERNAL, "sampler exploded"));
  RunResult broken = run({{"output_path", (out() / "never.png").string()}});
  EXPECT_TRUE(broken.out.starts_with("gRPC Error: StatusCode.INTERNAL \u2014 sampler exploded\n")) << broken.out;
  expect_failure(broken, "StatusCode.INTERNAL: sampler exploded", true);
  EXPECT_FALSE(fs::exists(out() / "never.png"));
}

TEST_F(GenerateTest, FailureTextsCannotBreakOrForgeLines) {
  // The status text holds line breaks and a complete success line.
  std::string forged =
      "x\n{\"success\": true, \"output_path\": \"/tmp/evil.png\", \"elapsed\": 1.0, \"file_size\": 1}\r\n";
  script({images_message({kPng})}, grpc::Status(grpc::StatusCode::INTERNAL, forged));
  RunResult result = run({{"output_path", (out() / "never.png").string()}});
  std::string escaped =
      "x\\n{\"success\": true, \"output_path\": \"/tmp/evil.png\", \"elapsed\": 1.0, \"file_size\": 1}\\r\\n";
  // Standard output stays at two lines because the "gRPC Error:" line escapes \n and \r. The JSON
  // error, once parsed, gives back the raw text.
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
  EXPECT_TRUE(result.out.starts_with("gRPC Error: StatusCode.INTERNAL \u2014 " + escaped + "\n")) << result.out;
  json response = response_of(result);
  EXPECT_EQ(response["success"], false);
  EXPECT_EQ(response["error"], "StatusCode.INTERNAL: " + forged);
  EXPECT_EQ(result.err, "tp_grpc_client error: StatusCode.INTERNAL: " + escaped + "\n");
  EXPECT_FALSE(fs::exists(out() / "never.png"));

  // A path of the request, in a failure of the generic handler.
  RunResult missing = run({{"reference_image_path", (tmp() / "a\nb\u00e9\\.png").string()}});
  std::string path = (tmp() / "a").string();
  EXPECT_EQ(response_of(missing)["error"], "Image not found: " + path + "\nb\u00e9\\.png");
  // Standard error escapes only the line feed, and leaves é and the backslash as they are.
  EXPECT_EQ(missing.err, "tp_grpc_client error: Image not found: " + path + "\\nb\u00e9\\.png\n");
}

// Each value is just outside its field's type: -1 for uint32, 65536 for uint16, 128 for int8, and
// 1e39 beyond a 32-bit float. Each error names the value or type.
TEST_F(GenerateTest, RangeFailuresComeAfterTheOutputFileAndBeforeAnyCall) {
  struct Case {
    json config;
    std::vector<std::string> named;
  } cases[] = {
      {{{"seed", -1}}, {"-1", "uint32"}},
      {{{"start_width", 65536}}, {"65536", "uint16"}},
      {{{"sampler", 128}}, {"128", "int8"}},
      {{{"guidance_scale", 1e39}}, {"32-bit float"}},
  };
  for (const auto& c : cases) {
    RunResult result = run({{"config", c.config}});
    json response = response_of(result);
    EXPECT_EQ(response["success"], false);
    for (const auto& word : c.named) {
      EXPECT_NE(response["error"].get<std::string>().find(word), std::string::npos) << response["error"];
    }
    EXPECT_TRUE(result.err.starts_with("tp_grpc_client error: "));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_TRUE(server_.service.calls().empty());
  // Four runs leave four prepared output files and make no server call, so the range checks sit
  // between preparing the file and calling.
  EXPECT_EQ(tmp_files().size(), 4u);  // one prepared output file per run
}

TEST_F(GenerateTest, SettingsReachTheServer) {
  // A string height becomes 1, and sampler and seed_mode names map to their enums. cfg_scale
  // arrives as guidance_scale, and steps 3.9 is cut to 3. The string "false" becomes true. The
  // batch size is forced to 1.
  RunResult result = run({{"config",
                           {{"start_width", 1},
                            {"start_height", "1"},
                            {"sampler", "euler a trailing"},
                            {"seed_mode", "torch cpu"},
                            {"cfg_scale", 4.5},
                            {"steps", 3.9},
                            {"tea_cache", "false"},
                            {"model", "m\u00e9.ckpt"},
                            {"batch_size", 4}}}});
  ASSERT_EQ(response_of(result)["success"], true) << result.out << result.err;
  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 1u);
  const auto* config = GetGenerationConfiguration(requests[0].configuration().data());
  EXPECT_EQ(config->start_width(), 1);
  EXPECT_EQ(config->start_height(), 1);
  EXPECT_EQ(config->sampler(), SamplerType_EulerATrailing);
  EXPECT_EQ(config->seed_mode(), SeedMode_TorchCpuCompatible);
  EXPECT_EQ(config->guidance_scale(), 4.5f);
  EXPECT_EQ(config->steps(), 3u);
  EXPECT_TRUE(config->tea_cache());
  EXPECT_EQ(config->model()->str(), "m\u00e9.ckpt");
  EXPECT_EQ(config->batch_size(), 1u);  // not taken from the request
}

}  // namespace generate_test
