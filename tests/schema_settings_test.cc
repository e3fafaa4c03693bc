// Protocol 2's settings beyond the record's own: every further field of the
// configuration schema by its name, sent only when the request gives it,
// refused with its key when its wire field cannot hold the value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "config_generated.h"
#include "support/front_end_runs.h"
#include "support/received_requests.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace schema_settings_test {

using nlohmann::json;
using testing_support::RunResult;
using Config = GenerationConfiguration;

json value_of(bool v) { return v; }
json value_of(float v) { return v; }
// A null pointer means the string is absent and becomes json null, so it matches no given text.
json value_of(const flatbuffers::String* v) { return v ? json(v->str()) : json(); }
// Every other integer type is widened to int64, so json stores the value the same way whatever the
// wire width. The non-template bool overload wins for bool, as an exact non-template match.
template <typename T>
requires std::is_integral_v<T> json value_of(T v) { return static_cast<std::int64_t>(v); }

// Whether the table `c` stores the field at vtable offset `slot`.
bool stored(const Config& c, flatbuffers::voffset_t slot) {
  const auto* table = reinterpret_cast<const std::uint8_t*>(&c);
  // A flatbuffer table begins with a signed offset to its vtable, and subtracting it from the
  // table's address finds the vtable.
  const std::uint8_t* vtable = table - flatbuffers::ReadScalar<flatbuffers::soffset_t>(table);
  // The vtable's first entry is its own size in bytes, so a slot at or past that size is not
  // there; a zero entry means the field was left out of this table.
  return slot < flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable) &&
         flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable + slot) != 0;
}

struct Field {
  const char* key;
  json value;  // not the field's default, exact in a 32-bit float
  flatbuffers::voffset_t slot;
  // Reads the field back from a received configuration as json, for comparison with `value`.
  std::function<json(const Config&)> read;
  // When min equals max (both 0), the field is not an integer; range_of gives that for bool, float
  // and text.
  std::int64_t min = 0, max = 0;  // an integer's wire range
};

template <typename T>
std::pair<std::int64_t, std::int64_t> range_of() {
  // For integer accessors other than bool this is the type's own limits: int8_t gives -128 to 127
  // and uint16_t gives 0 to 65535.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return {std::numeric_limits<T>::min(), static_cast<std::int64_t>(std::numeric_limits<T>::max())};
  } else {
    return {0, 0};
  }
}

// FIELD(clip_skip, CLIP_SKIP, 2) gives the key "clip_skip", the slot Config::VT_CLIP_SKIP, a
// reader that calls c.clip_skip(), and the range of that accessor's return type.
#define FIELD(name, SLOT, value)                                                                                       \
  Field {                                                                                                              \
#name, value, Config::VT_##SLOT,                                                                                   \
        [](const Config& c) { return value_of(c.name()); },                                                            \
                                                         range_of <                                                    \
                                                             decltype(std::declval <const Config&>().name())>().first, \
                                                         range_of <                                                    \
                                                             decltype(std::declval <const Config&>().name())>().second \
  }

const std::vector<Field>& fields() {
  // A function-local static, built once on the first call and shared by every test.
  static const std::vector<Field> table = {
      FIELD(hires_fix, HIRES_FIX, true),
      FIELD(hires_fix_start_width, HIRES_FIX_START_WIDTH, 12),
      FIELD(hires_fix_start_height, HIRES_FIX_START_HEIGHT, 13),
      FIELD(hires_fix_strength, HIRES_FIX_STRENGTH, 0.5),
      FIELD(upscaler, UPSCALER, "realesrgan_x2plus_f16.ckpt"),
      FIELD(image_guidance_scale, IMAGE_GUIDANCE_SCALE, 2.5),
      FIELD(clip_skip, CLIP_SKIP, 2),
      FIELD(clip_weight, CLIP_WEIGHT, 0.75),
      FIELD(negative_prompt_for_image_prior, NEGATIVE_PROMPT_FOR_IMAGE_PRIOR, false),
      FIELD(image_prior_steps, IMAGE_PRIOR_STEPS, 7),
      FIELD(original_image_height, ORIGINAL_IMAGE_HEIGHT, 1024),
      FIELD(original_image_width, ORIGINAL_IMAGE_WIDTH, 768),
      FIELD(crop_top, CROP_TOP, -8),
      FIELD(crop_left, CROP_LEFT, 16),
      FIELD(target_image_height, TARGET_IMAGE_HEIGHT, 512),
      FIELD(target_image_width, TARGET_IMAGE_WIDTH, 640),
      FIELD(aesthetic_score, AESTHETIC_SCORE, 5.5),
      FIELD(negative_aesthetic_score, NEGATIVE_AESTHETIC_SCORE, 1.5),
      FIELD(zero_negative_prompt, ZERO_NEGATIVE_PROMPT, true),
      FIELD(negative_original_image_height, NEGATIVE_ORIGINAL_IMAGE_HEIGHT, 300),
      FIELD(negative_original_image_width, NEGATIVE_ORIGINAL_IMAGE_WIDTH, 400),
      FIELD(fps_id, FPS_ID, 6),
      FIELD(motion_bucket_id, MOTION_BUCKET_ID, 100),
      FIELD(cond_aug, COND_AUG, 0.125),
      FIELD(start_frame_cfg, START_FRAME_CFG, 2.0),
      FIELD(mask_blur_outset, MASK_BLUR_OUTSET, -3),
      FIELD(stage_2_steps, STAGE_2_STEPS, 12),
      FIELD(stage_2_cfg, STAGE_2_CFG, 3.0),
      FIELD(stage_2_shift, STAGE_2_SHIFT, 1.25),
      FIELD(tiled_decoding, TILED_DECODING, true),
      FIELD(decoding_tile_width, DECODING_TILE_WIDTH, 12),
      FIELD(decoding_tile_height, DECODING_TILE_HEIGHT, 14),
      FIELD(decoding_tile_overlap, DECODING_TILE_OVERLAP, 3),
      FIELD(stochastic_sampling_gamma, STOCHASTIC_SAMPLING_GAMMA, 0.25),
      FIELD(tiled_diffusion, TILED_DIFFUSION, true),
      FIELD(diffusion_tile_width, DIFFUSION_TILE_WIDTH, 20),
      FIELD(diffusion_tile_height, DIFFUSION_TILE_HEIGHT, 24),
      FIELD(diffusion_tile_overlap, DIFFUSION_TILE_OVERLAP, 4),
      FIELD(upscaler_scale_factor, UPSCALER_SCALE_FACTOR, 2),
      FIELD(t5_text_encoder, T5_TEXT_ENCODER, false),
      FIELD(separate_clip_l, SEPARATE_CLIP_L, true),
      FIELD(clip_l_text, CLIP_L_TEXT, "a fox (clip l)"),
      FIELD(separate_open_clip_g, SEPARATE_OPEN_CLIP_G, true),
      FIELD(open_clip_g_text, OPEN_CLIP_G_TEXT, "a fox (clip g)"),
      FIELD(speed_up_with_guidance_embed, SPEED_UP_WITH_GUIDANCE_EMBED, false),
      FIELD(guidance_embed, GUIDANCE_EMBED, 4.5),
      FIELD(separate_t5, SEPARATE_T5, true),
      FIELD(t5_text, T5_TEXT, "a fox (t5)"),
      FIELD(cfg_zero_init_steps, CFG_ZERO_INIT_STEPS, 2),
  };
  return table;
}

class SchemaSettingsTest : public testing::Test {
 protected:
  RunResult run(json request) const {
    // op and output_path are set here, so each test passes only its config; each run gets a fresh
    // trusting setup in dir_.
    request["op"] = "generate";
    request["output_path"] = (dir_ / "out.png").string();
    return testing_support::run_front_end_on(testing_support::protocol_2_line(std::move(request), server_.port()),
                                             testing_support::trusting_setup(dir_.path()));
  }

  // The configuration that the stand-in received last.
  const Config& last_config() {
    // The request is copied into a member because the returned Config points into its
    // configuration bytes. The reference stays valid only until the next call of last_config.
    request_ = testing_support::generate_requests(server_).back();
    // The configuration bytes are a flatbuffer whose root table is read in place, without copying.
    return *GetGenerationConfiguration(request_.configuration().data());
  }

  testing_support::TempDir dir_;
  testing_support::RunningStandin server_;
  ImageGenerationRequest request_;
};

TEST_F(SchemaSettingsTest, EachKeyReachesTheServerOnlyWhenGiven) {
  json config = json::object();
  // Every listed key gets a value unlike its default, so a match below cannot come from the
  // server's default.
  for (const Field& f : fields()) config[f.key] = f.value;
  RunResult given = run({{"config", config}});
  ASSERT_EQ(json::parse(given.out)["success"], true) << given.out << given.err;
  const Config& sent = last_config();
  for (const Field& f : fields()) {
    // An accessor reads an absent scalar as the schema default, so presence is checked apart from
    // the value.
    EXPECT_TRUE(stored(sent, f.slot)) << f.key;
    EXPECT_EQ(f.read(sent), f.value) << f.key;
  }

  // With only steps given, none of the listed fields may appear in what is sent.
  RunResult absent = run({{"config", {{"steps", 3}}}});
  ASSERT_EQ(json::parse(absent.out)["success"], true) << absent.out << absent.err;
  for (const Field& f : fields()) EXPECT_FALSE(stored(last_config(), f.slot)) << f.key;

  // Given at the schema's default, a key is still sent (and so kept when the
  // server's default changes); an empty text is none.
  RunResult defaults = run({{"config", {{"hires_fix", false}, {"clip_skip", 1}, {"cond_aug", 0.02}, {"t5_text", ""}}}});
  ASSERT_EQ(json::parse(defaults.out)["success"], true) << defaults.out << defaults.err;
  const Config& at_default = last_config();
  EXPECT_TRUE(stored(at_default, Config::VT_HIRES_FIX));
  EXPECT_TRUE(stored(at_default, Config::VT_CLIP_SKIP));
  EXPECT_TRUE(stored(at_default, Config::VT_COND_AUG));
  EXPECT_FALSE(stored(at_default, Config::VT_T5_TEXT));
}

TEST_F(SchemaSettingsTest, ValuesTheWireCannotHoldAreRefusedWithTheirKey) {
  // Every refused value must fail before any call, so the request count taken here must be
  // unchanged at the end.
  const std::size_t calls = testing_support::generate_requests(server_).size();
  for (const Field& f : fields()) {
    std::vector<std::pair<json, std::string>> refused;
    // Integer fields are tried one past each end of their wire range; for an int8_t accessor that
    // is 128 and -129.
    if (f.min != f.max) {
      const std::string range =
          "must be an integer from " + std::to_string(f.min) + " to " + std::to_string(f.max) + ", got ";
      refused.push_back({f.max + 1, range + std::to_string(f.max + 1)});
      refused.push_back({f.min - 1, range + std::to_string(f.min - 1)});
    } else if (f.value.is_number()) {
      refused.push_back({1e39, "must be a number within the 32-bit float range, got 1e+39"});
    } else if (f.value.is_string()) {
      // Text fields get a number, and only the start of the reason is checked.
      refused.push_back({5, "must be a"});
    }
    for (const auto& [value, text] : refused) {
      SCOPED_TRACE(std::string(f.key) + " = " + value.dump());
      const json answer = json::parse(run({{"config", {{f.key, value}}}}).out);
      const std::string field = std::string("config.") + f.key;
      // The error must begin with the quoted "config.<key>" and then the reason.
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("\"" + field + "\" " + text)) << answer;
      EXPECT_EQ(answer["field"], field);
      EXPECT_EQ(answer["code"], "invalid_setting") << answer;
    }
  }
  // None of the refused runs reached the server.
  EXPECT_EQ(testing_support::generate_requests(server_).size(), calls);
  // Protocol 1 reads none of them.
  RunResult v1 = testing_support::run_front_end_on(
      testing_support::request_line({{"op", "generate"},
                                     {"output_path", (dir_ / "v1.png").string()},
                                     {"config", {{"hires_fix", true}, {"clip_skip", -1}}}},
                                    server_.port()),
      testing_support::trusting_setup(dir_.path()));
  ASSERT_EQ(json::parse(v1.out)["success"], true) << v1.out;
  // The run succeeds, and hires_fix, though given, is absent from what was sent.
  EXPECT_FALSE(stored(last_config(), Config::VT_HIRES_FIX));
}

TEST_F(SchemaSettingsTest, TheStrictCheckSuggestsTheNewKeys) {
  // Each pair is a misspelt key and the known key that the error must suggest for it.
  for (auto [typed, meant] : {std::pair{"hires_fx", "hires_fix"},
                              {"upscaler_scale_facter", "upscaler_scale_factor"},
                              {"stage2_steps", "stage_2_steps"},
                              {"clipskip", "clip_skip"}}) {
    // Each misspelt key is sent on its own, so the error names only it.
    const json answer = json::parse(run({{"config", {{typed, 1}}}}).out);
    EXPECT_EQ(answer["error"], std::string("Unknown config key \"") + typed + "\" (did you mean \"" + meant + "\"?)");
  }
}

}  // namespace schema_settings_test
