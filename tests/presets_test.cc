// The two presets, read back from the configuration bytes a server receives,
// and the two workflows against the in-process stand-in server.
#include "tempera/presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "config_generated.h"
#include "support/certificates.h"
#include "support/image_replies.h"
#include "support/pictures.h"
#include "support/received_requests.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"

namespace presets_test {

namespace fs = std::filesystem;
using tempera::GenerationConfig;
using tempera::LoRAConfig;
using testing_support::generate_requests;
using testing_support::images_message;

// A record and the table its bytes hold.
struct Encoded {
  // Encodes the config once and keeps the bytes; operator* and operator-> read the root table
  // straight out of them, so any view taken is valid only while this Encoded lives and its bytes
  // are unchanged.
  explicit Encoded(const GenerationConfig& config) : bytes(tempera::build_config_flatbuffer(config)) {}
  const GenerationConfiguration& operator*() const { return *GetGenerationConfiguration(bytes.data()); }
  const GenerationConfiguration* operator->() const { return GetGenerationConfiguration(bytes.data()); }
  // Kept so two encodings can be compared byte for byte.
  std::string bytes;
};

TEST(EditPreset, LoRAAndGuidanceFollowStepsAndLightning) {
  struct Case {
    std::int64_t steps;
    bool lightning;
    const char* lora;  // nullptr: none
    float guidance;
  } cases[] = {
      {0, true, tempera::QWEN_IMAGE_LIGHTNING_4, 1.0f},
      {4, true, tempera::QWEN_IMAGE_LIGHTNING_4, 1.0f},
      {5, true, tempera::QWEN_IMAGE_LIGHTNING_8, 1.0f},
      {8, true, tempera::QWEN_IMAGE_LIGHTNING_8, 1.0f},
      {9, true, nullptr, 1.0f},
      {50, true, nullptr, 1.0f},
      {0, false, nullptr, 3.5f},
      {4, false, nullptr, 3.5f},
      {8, false, nullptr, 3.5f},
      {9, false, nullptr, 3.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "steps " << c.steps << " lightning " << c.lightning);
    // Strength 0.8 throughout; only steps and lightning vary.
    Encoded e(tempera::qwen_image_edit_config(0.8, c.steps, c.lightning));
    // steps is stored unsigned, so the expected value is cast to match.
    EXPECT_EQ(e->steps(), static_cast<std::uint32_t>(c.steps));
    EXPECT_EQ(e->guidance_scale(), c.guidance);
    if (c.lora == nullptr) {
      // No LoRA means the vector is absent from the table, not present and empty.
      EXPECT_EQ(e->loras(), nullptr);
      continue;
    }
    ASSERT_NE(e->loras(), nullptr);
    ASSERT_EQ(e->loras()->size(), 1u);
    EXPECT_EQ(e->loras()->Get(0)->file()->str(), c.lora);
    EXPECT_EQ(e->loras()->Get(0)->weight(), 1.0f);
    EXPECT_EQ(e->loras()->Get(0)->mode(), LoRAMode_All);
  }
}

TEST(EditPreset, DefaultReadsBackFieldByField) {
  // Built with no arguments, so every value below is a preset default.
  Encoded e(tempera::qwen_image_edit_config());
  EXPECT_EQ(e->model()->str(), "qwen_image_1.0_q6p.ckpt");
  EXPECT_EQ(e->refiner_model()->str(), "qwen_image_1.0_q6p.ckpt");
  // 8 by 16 units, the 512 by 1024 pixels the edit workflow resizes its reference to.
  EXPECT_EQ(e->start_width(), 8);
  EXPECT_EQ(e->start_height(), 16);
  EXPECT_EQ(e->steps(), 4u);
  EXPECT_EQ(e->guidance_scale(), 1.0f);
  EXPECT_EQ(e->strength(), 0.8f);
  EXPECT_EQ(e->shift(), 3.0f);
  EXPECT_EQ(e->sampler(), 17);
  EXPECT_EQ(e->seed_mode(), 2);
  EXPECT_EQ(e->refiner_start(), 0.1f);
  EXPECT_FALSE(e->resolution_dependent_shift());
  EXPECT_EQ(e->mask_blur(), 1.5f);
  ASSERT_NE(e->loras(), nullptr);
  ASSERT_EQ(e->loras()->size(), 1u);
  EXPECT_EQ(e->loras()->Get(0)->file()->str(), "qwen_image_1.0_lightning_4_step_v2.0_lora_f16.ckpt");
  EXPECT_EQ(e->loras()->Get(0)->weight(), 1.0f);
  EXPECT_EQ(e->loras()->Get(0)->mode(), 0);

  // Every field the preset does not name keeps the record's default: the
  // bytes equal those of a record that names only the preset's fields.
  GenerationConfig expected{.model = "qwen_image_1.0_q6p.ckpt",
                            .refiner_model = "qwen_image_1.0_q6p.ckpt",
                            .start_width = 8,
                            .start_height = 16,
                            .steps = 4,
                            .guidance_scale = 1.0,
                            .strength = 0.8,
                            .shift = 3.0,
                            .sampler = 17,
                            .seed_mode = 2,
                            .refiner_start = 0.1,
                            .loras = {LoRAConfig("qwen_image_1.0_lightning_4_step_v2.0_lora_f16.ckpt", 1.0, 0)},
                            .resolution_dependent_shift = false};
  EXPECT_EQ(e.bytes, Encoded(expected).bytes);
}

TEST(VideoPreset, DefaultReadsBackFieldByField) {
  Encoded e(tempera::wan_i2v_lightning_config());
  EXPECT_EQ(e->model()->str(), "wan_v2.2_a14b_hne_i2v_q6p_svd.ckpt");
  EXPECT_EQ(e->refiner_model()->str(), "wan_v2.2_a14b_lne_i2v_q6p_svd.ckpt");
  // 13 by 7 units, the 832 by 448 pixels the video workflow resizes to.
  EXPECT_EQ(e->start_width(), 13);
  EXPECT_EQ(e->start_height(), 7);
  EXPECT_EQ(e->steps(), 4u);
  EXPECT_EQ(e->guidance_scale(), 1.0f);
  EXPECT_EQ(e->strength(), 1.0f);
  EXPECT_EQ(e->shift(), 3.0f);
  EXPECT_EQ(e->sampler(), 16);
  EXPECT_EQ(e->seed_mode(), 2);
  EXPECT_EQ(e->num_frames(), 33u);
  EXPECT_EQ(e->refiner_start(), 0.1f);
  EXPECT_TRUE(e->preserve_original_after_inpaint());
  EXPECT_TRUE(e->causal_inference_enabled());
  EXPECT_EQ(e->causal_inference(), 17);
  EXPECT_EQ(e->causal_inference_pad(), 5);
  ASSERT_NE(e->loras(), nullptr);
  ASSERT_EQ(e->loras()->size(), 2u);
  EXPECT_EQ(e->loras()->Get(0)->file()->str(), "wan_v2.2_a14b_hne_i2v_lightning_v1.0_lora_f16.ckpt");
  EXPECT_EQ(e->loras()->Get(0)->weight(), 0.9f);
  EXPECT_EQ(e->loras()->Get(0)->mode(), 1);
  EXPECT_EQ(e->loras()->Get(1)->file()->str(), "wan_v2.2_a14b_lne_i2v_lightning_v1.0_lora_f16.ckpt");
  EXPECT_EQ(e->loras()->Get(1)->weight(), 0.8f);
  EXPECT_EQ(e->loras()->Get(1)->mode(), 2);

  GenerationConfig expected{.model = "wan_v2.2_a14b_hne_i2v_q6p_svd.ckpt",
                            .refiner_model = "wan_v2.2_a14b_lne_i2v_q6p_svd.ckpt",
                            .start_width = 13,
                            .start_height = 7,
                            .steps = 4,
                            .guidance_scale = 1.0,
                            .strength = 1.0,
                            .shift = 3.0,
                            .sampler = 16,
                            .seed_mode = 2,
                            .num_frames = 33,
                            .refiner_start = 0.1,
                            .preserve_original_after_inpaint = true,
                            .causal_inference_enabled = true,
                            .causal_inference = 17,
                            .causal_inference_pad = 5,
                            .loras = {LoRAConfig("wan_v2.2_a14b_hne_i2v_lightning_v1.0_lora_f16.ckpt", 0.9, 1),
                                      LoRAConfig("wan_v2.2_a14b_lne_i2v_lightning_v1.0_lora_f16.ckpt", 0.8, 2)}};
  // Byte equality shows every field not named in expected keeps the table's default.
  EXPECT_EQ(e.bytes, Encoded(expected).bytes);
}

TEST(VideoPreset, PixelsBecomeUnitsRoundedDown) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t pixels, units;
  } cases[] = {{832, 13}, {840, 13}, {895, 13}, {896, 14}, {64, 1},          {63, 0},
               {0, 0},    {-1, -1},  {-64, -1}, {-65, -2}, {kMin, kMin / 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels);
    GenerationConfig config = tempera::wan_i2v_lightning_config(c.pixels, c.pixels);
    EXPECT_EQ(config.start_width, c.units);
    EXPECT_EQ(config.start_height, c.units);
  }
  // A width under 64 pixels gives 0 units, which encodes without complaint.
  EXPECT_EQ(Encoded(tempera::wan_i2v_lightning_config(63, 448))->start_width(), 0);
  // Negative units are accepted when building the config and refused only by the encoder; the
  // one-argument call makes the width -1.
  EXPECT_THROW(tempera::build_config_flatbuffer(tempera::wan_i2v_lightning_config(-1)), tempera::ConfigRangeError);
  // A negative height is refused the same way.
  EXPECT_THROW(tempera::build_config_flatbuffer(tempera::wan_i2v_lightning_config(832, -1)), tempera::ConfigRangeError);
}

// A causal inference value of 0 disables the feature yet is kept in the record; of the values
// checked, -4 and 0 disable it and 1 and 17 enable it.
TEST(VideoPreset, CausalInferenceZeroIsStoredAndDisabled) {
  Encoded e(tempera::wan_i2v_lightning_config(832, 448, 81, 0, 2));
  EXPECT_FALSE(e->causal_inference_enabled());
  EXPECT_EQ(e->causal_inference(), 0);  // the table's default is 3, so 0 travels
  EXPECT_EQ(e->causal_inference_pad(), 2);
  EXPECT_EQ(e->num_frames(), 81u);
  EXPECT_FALSE(tempera::wan_i2v_lightning_config(832, 448, 33, -4).causal_inference_enabled);
  EXPECT_TRUE(tempera::wan_i2v_lightning_config(832, 448, 33, 1).causal_inference_enabled);
}

// A signature followed by text: not decodable pictures, but enough to tell the returned images
// apart by their bytes, which are written to files unchanged.
const std::string kPng = testing_support::kPngSignature + "first";
const std::string kJpeg = testing_support::kJpegStart + "second";

// A stand-in server, a client of it and a directory with a 40 x 30 reference
// picture.
class WorkflowTest : public testing::Test {
 protected:
  // server_ is declared before client_, so it is running and has its port when the client is built
  // on it; the reference picture is written once dir_ exists.
  WorkflowTest() : client_("127.0.0.1", server_.port(), testing_support::test_pki().ca_file) {
    testing_support::write_picture(reference(), 40, 30);
  }

  fs::path reference() const { return dir_ / "reference.png"; }
  std::string out(const std::string& name) const { return (dir_ / name).string(); }

  // Replaces the server's scripted generate replies; every other field of the script takes its
  // default.
  void script(std::vector<ImageGenerationResponse> replies) {
    server_.service.set_script({.generate_replies = std::move(replies)});
  }

  testing_support::TempDir dir_;
  testing_support::RunningStandin server_;
  tempera::TemperaClient client_;
};

TEST_F(WorkflowTest, EditSendsTheDefaultPresetAndSavesTheFirstImage) {
  // Stdout is captured to check the progress text the workflow prints.
  testing::internal::CaptureStdout();
  tempera::GenerationResult result =
      tempera::edit_character_image(client_, reference().string(), "in a red coat", out("edited/face.png"));
  std::string printed = testing::internal::GetCapturedStdout();

  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 1u);
  // The configuration sent is exactly the default edit preset's encoding.
  EXPECT_EQ(requests[0].configuration(), tempera::build_config_flatbuffer(tempera::qwen_image_edit_config()));
  EXPECT_EQ(requests[0].prompt(), "in a red coat");
  EXPECT_EQ(requests[0].negativeprompt(), "different person, changed face, different features");
  EXPECT_EQ(requests[0].scalefactor(), 1);
  ASSERT_EQ(requests[0].contents_size(), 1);
  // The 40 by 30 reference is resized to 512 by 1024 pixels, at 6 bytes per pixel plus 68 bytes.
  EXPECT_EQ(requests[0].contents(0).size(), 68u + 512 * 1024 * 6);  // resized to 512 x 1024

  ASSERT_EQ(result.images.size(), 1u);
  // The missing directory edited is created, and the file holds the first returned image's bytes
  // exactly.
  EXPECT_EQ(tempera::read_file(out("edited/face.png")), result.images[0]);
  tempera::RgbImage saved = tempera::read_image_file(out("edited/face.png"));
  EXPECT_EQ(saved.width(), 512);
  EXPECT_EQ(saved.height(), 1024);
  EXPECT_NE(printed.find("Generating..."), std::string::npos) << printed;
  EXPECT_NE(printed.find("Saved: "), std::string::npos) << printed;
}

// Strength 0.5, 6 steps and the negative prompt are passed positionally; the configuration must
// equal the preset built from the same strength and steps.
TEST_F(WorkflowTest, EditPassesStrengthStepsAndNegativePrompt) {
  tempera::edit_character_image(client_, reference().string(), "p", out("e.png"), 0.5, 6, "blurry");
  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].configuration(), tempera::build_config_flatbuffer(tempera::qwen_image_edit_config(0.5, 6)));
  EXPECT_EQ(requests[0].negativeprompt(), "blurry");
}

// Two reply messages carry three images in all: every image is returned, but only the first is
// written.
TEST_F(WorkflowTest, VideoSavesOnlyTheFirstOfSeveralFrames) {
  script({images_message({kPng, kJpeg}), images_message({kPng})});
  testing::internal::CaptureStdout();
  tempera::GenerationResult result =
      tempera::generate_video_clip(client_, reference().string(), "waves", out("clip/first.png"));
  std::string printed = testing::internal::GetCapturedStdout();

  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].configuration(), tempera::build_config_flatbuffer(tempera::wan_i2v_lightning_config()));
  EXPECT_EQ(requests[0].prompt(), "waves");
  EXPECT_EQ(requests[0].negativeprompt(), "");
  ASSERT_EQ(requests[0].contents_size(), 1);
  // 832 by 448 pixels are the preset's 13 by 7 units.
  EXPECT_EQ(requests[0].contents(0).size(), tempera::kNncHeaderBytes + 832 * 448 * 6);  // resized to 832 x 448

  ASSERT_EQ(result.images, (std::vector<std::string>{kPng, kJpeg, kPng}));
  EXPECT_EQ(tempera::read_file(out("clip/first.png")), kPng);
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(dir_ / "clip")) written.push_back(entry.path());
  // The clip directory holds the first image and nothing else.
  EXPECT_EQ(written, std::vector<fs::path>{dir_ / "clip/first.png"});
  EXPECT_NE(printed.find("Saved: "), std::string::npos) << printed;
}

// Frames, width and height in that order: 640 by 384 pixels.
TEST_F(WorkflowTest, VideoPassesFramesAndSizeAndAZeroWidthKeepsTheReferenceSize) {
  script({images_message({kPng})});
  tempera::generate_video_clip(client_, reference().string(), "p", out("v.png"), 81, 640, 384);
  // A width of 63 pixels rounds down to 0 units, and the reference is then sent at its own 40 by
  // 30.
  tempera::generate_video_clip(client_, reference().string(), "p", out("w.png"), 33, 63, 448);
  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].configuration(),
            tempera::build_config_flatbuffer(tempera::wan_i2v_lightning_config(640, 384, 81)));
  EXPECT_EQ(requests[0].contents(0).size(), 68u + 640 * 384 * 6);
  EXPECT_EQ(GetGenerationConfiguration(requests[1].configuration().data())->start_width(), 0);
  EXPECT_EQ(requests[1].contents(0).size(), 68u + 40 * 30 * 6);  // not resized
}

// With an empty reference path neither image nor contents is set, and each workflow still saves
// the image the server returns by default.
TEST_F(WorkflowTest, EmptyImagePathSendsNoReference) {
  tempera::GenerationResult edit = tempera::edit_character_image(client_, "", "p", out("e.png"));
  tempera::GenerationResult clip = tempera::generate_video_clip(client_, "", "p", out("v.png"), 33, 64, 64);
  auto requests = generate_requests(server_);
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_FALSE(request.has_image());
    EXPECT_EQ(request.contents_size(), 0);
  }
  EXPECT_EQ(edit.images.size(), 1u);
  EXPECT_EQ(clip.images.size(), 1u);
  EXPECT_TRUE(fs::exists(out("e.png")));
  EXPECT_TRUE(fs::exists(out("v.png")));
}

TEST_F(WorkflowTest, AResultWithoutImagesWritesNothingAndIsReturned) {
  // A reply with a signpost but no image: both results come back with no images and the signpost's
  // name, and neither output directory is created.
  script({testing_support::signpost_message([](auto& s) { s.mutable_textencoded(); })});
  tempera::GenerationResult edit = tempera::edit_character_image(client_, reference().string(), "p", out("a/e.png"));
  tempera::GenerationResult clip = tempera::generate_video_clip(client_, reference().string(), "p", out("b/v.png"));
  for (const auto* result : {&edit, &clip}) {
    EXPECT_TRUE(result->images.empty());
    EXPECT_EQ(result->signposts, std::vector<std::string>{"textEncoded"});
  }
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST_F(WorkflowTest, FailuresReachTheCallerAndNothingIsSaved) {
  // A negative width and a missing reference both fail before any request is sent.
  EXPECT_THROW(tempera::generate_video_clip(client_, reference().string(), "p", out("neg.png"), 33, -1),
               tempera::ConfigRangeError);
  EXPECT_THROW(tempera::edit_character_image(client_, out("missing.png"), "p", out("missing_out.png")),
               tempera::FileNotFoundError);
  EXPECT_TRUE(generate_requests(server_).empty());

  // One image arrives and then the call ends with INTERNAL: an RpcError is thrown and the image is
  // not saved.
  server_.service.set_script(
      {.generate_replies = std::vector{images_message({kPng})}, .generate_status = {grpc::StatusCode::INTERNAL, "x"}});
  testing::internal::CaptureStdout();
  EXPECT_THROW(tempera::edit_character_image(client_, reference().string(), "p", out("rpc.png")), tempera::RpcError);
  // Ends the capture started above; the output is not checked.
  testing::internal::GetCapturedStdout();
  // A regular file named file makes file/sub.png impossible to create, which surfaces as
  // tempera::Error.
  testing_support::write_text_file(dir_ / "file", "x");
  // Back to a default script, so the failure comes from the output path alone.
  server_.service.set_script({});
  EXPECT_THROW(tempera::edit_character_image(client_, reference().string(), "p", out("file/sub.png")), tempera::Error);
  for (const char* name : {"neg.png", "missing_out.png", "rpc.png"}) EXPECT_FALSE(fs::exists(out(name))) << name;
}

}  // namespace presets_test
