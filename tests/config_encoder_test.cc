// build_config_flatbuffer: the bytes read back through the generated readers
// and, for which fields are stored, through the vtables themselves.
#include "tempera/config_encoder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "config_generated.h"
#include "config_size.h"
#include "schema_agreement.h"
#include "support/little_endian.h"
#include "support/thrown_messages.h"
#include "tempera/error.h"

namespace tempera {
namespace config_encoder_test {

using testing_support::le16_at;
using testing_support::le32_at;

// Callers that catch Error also catch range failures.
static_assert(std::is_base_of_v<Error, ConfigRangeError>);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest double whose rounding to float overflows: halfway between
// FLT_MAX and 2^128.
constexpr double kFloatOverflow = 0x1p128 - 0x1p103;

// A FlatBuffers table begins with a signed 32-bit offset, and its vtable sits at the table
// position minus that offset. For example, a table at 24 with offset 20 has its vtable at 4, and a
// negative offset puts the vtable after the table.
std::size_t vtable_pos(const std::string& b, std::size_t table_pos) {
  auto soffset = static_cast<std::int32_t>(le32_at(b, table_pos));
  return static_cast<std::size_t>(static_cast<std::int64_t>(table_pos) - soffset);
}

// Slots whose vtable entry is non-zero; a slot past the vtable's end is absent.
std::set<int> stored_slots(const std::string& b, std::size_t table_pos) {
  std::size_t vt = vtable_pos(b, table_pos);
  // A vtable begins with its own byte size and the table's size, 2 bytes each, followed by one
  // 2-byte entry per slot. A size of 148 therefore gives (148 - 4) / 2 = 72 slots.
  int count = (le16_at(b, vt) - 4) / 2;
  std::set<int> slots;
  for (int slot = 0; slot < count; ++slot) {
    // Slot n's entry sits at vt + 4 + 2n; a zero entry means the field was not written.
    if (le16_at(b, vt + 4 + 2 * static_cast<std::size_t>(slot)) != 0) slots.insert(slot);
  }
  return slots;
}

// Encoded bytes, checked by the FlatBuffers verifier on the way in.
struct Encoded {
  explicit Encoded(const GenerationConfig& config) : bytes(build_config_flatbuffer(config)) {
    // A buffer that fails verification records a test failure, but the bytes are kept so that
    // later checks still run.
    flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(VerifyGenerationConfigurationBuffer(verifier));
  }
  const GenerationConfiguration& root() const { return *GetGenerationConfiguration(bytes.data()); }
  // The root table's position is the 32-bit offset at byte 0.
  std::set<int> slots() const { return stored_slots(bytes, le32_at(bytes, 0)); }
  std::set<int> lora_slots(const LoRA* lora) const {
    // A LoRA's table position is the distance of its reader pointer from the start of the buffer;
    // this works because readers point into `bytes`.
    return stored_slots(bytes, static_cast<std::size_t>(reinterpret_cast<const char*>(lora) - bytes.data()));
  }
  std::string bytes;
};

// The message of the ConfigRangeError that `config` raises, or "" (and a
// test failure) when it encodes.
std::string range_failure(const GenerationConfig& config) {
  // thrown_message gives the message of a ConfigRangeError thrown by the call, or nothing if none
  // was thrown.
  auto message = testing_support::thrown_message<ConfigRangeError>([&] { build_config_flatbuffer(config); });
  if (!message) ADD_FAILURE() << "encoded without a range failure";
  return message.value_or("");
}

bool same_float(float a, float b) {
  // Unlike ==, this treats two NaNs as equal and tells 0.0 from -0.0 by the sign bit.
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

TEST(ConfigSchemaTest, FieldsKeepTheirSlots) {
  using G = GenerationConfiguration;
  const std::vector<std::pair<int, int>> fields = {
      {G::VT_ID, 0},
      {G::VT_START_WIDTH, 1},
      {G::VT_START_HEIGHT, 2},
      {G::VT_SEED, 3},
      {G::VT_STEPS, 4},
      {G::VT_GUIDANCE_SCALE, 5},
      {G::VT_STRENGTH, 6},
      {G::VT_MODEL, 7},
      {G::VT_SAMPLER, 8},
      {G::VT_BATCH_COUNT, 9},
      {G::VT_BATCH_SIZE, 10},
      {G::VT_HIRES_FIX, 11},
      {G::VT_HIRES_FIX_START_WIDTH, 12},
      {G::VT_HIRES_FIX_START_HEIGHT, 13},
      {G::VT_HIRES_FIX_STRENGTH, 14},
      {G::VT_UPSCALER, 15},
      {G::VT_IMAGE_GUIDANCE_SCALE, 16},
      {G::VT_SEED_MODE, 17},
      {G::VT_CLIP_SKIP, 18},
      {G::VT_CONTROLS, 19},
      {G::VT_LORAS, 20},
      {G::VT_MASK_BLUR, 21},
      {G::VT_FACE_RESTORATION, 22},
      {G::VT_CLIP_WEIGHT, 25},
      {G::VT_NEGATIVE_PROMPT_FOR_IMAGE_PRIOR, 26},
      {G::VT_IMAGE_PRIOR_STEPS, 27},
      {G::VT_REFINER_MODEL, 28},
      {G::VT_ORIGINAL_IMAGE_HEIGHT, 29},
      {G::VT_ORIGINAL_IMAGE_WIDTH, 30},
      {G::VT_CROP_TOP, 31},
      {G::VT_CROP_LEFT, 32},
      {G::VT_TARGET_IMAGE_HEIGHT, 33},
      {G::VT_TARGET_IMAGE_WIDTH, 34},
      {G::VT_AESTHETIC_SCORE, 35},
      {G::VT_NEGATIVE_AESTHETIC_SCORE, 36},
      {G::VT_ZERO_NEGATIVE_PROMPT, 37},
      {G::VT_REFINER_START, 38},
      {G::VT_NEGATIVE_ORIGINAL_IMAGE_HEIGHT, 39},
      {G::VT_NEGATIVE_ORIGINAL_IMAGE_WIDTH, 40},
      {G::VT_NAME, 41},
      {G::VT_FPS_ID, 42},
      {G::VT_MOTION_BUCKET_ID, 43},
      {G::VT_COND_AUG, 44},
      {G::VT_START_FRAME_CFG, 45},
      {G::VT_NUM_FRAMES, 46},
      {G::VT_MASK_BLUR_OUTSET, 47},
      {G::VT_SHARPNESS, 48},
      {G::VT_SHIFT, 49},
      {G::VT_STAGE_2_STEPS, 50},
      {G::VT_STAGE_2_CFG, 51},
      {G::VT_STAGE_2_SHIFT, 52},
      {G::VT_TILED_DECODING, 53},
      {G::VT_DECODING_TILE_WIDTH, 54},
      {G::VT_DECODING_TILE_HEIGHT, 55},
      {G::VT_DECODING_TILE_OVERLAP, 56},
      {G::VT_STOCHASTIC_SAMPLING_GAMMA, 57},
      {G::VT_PRESERVE_ORIGINAL_AFTER_INPAINT, 58},
      {G::VT_TILED_DIFFUSION, 59},
      {G::VT_DIFFUSION_TILE_WIDTH, 60},
      {G::VT_DIFFUSION_TILE_HEIGHT, 61},
      {G::VT_DIFFUSION_TILE_OVERLAP, 62},
      {G::VT_UPSCALER_SCALE_FACTOR, 63},
      {G::VT_T5_TEXT_ENCODER, 64},
      {G::VT_SEPARATE_CLIP_L, 65},
      {G::VT_CLIP_L_TEXT, 66},
      {G::VT_SEPARATE_OPEN_CLIP_G, 67},
      {G::VT_OPEN_CLIP_G_TEXT, 68},
      {G::VT_SPEED_UP_WITH_GUIDANCE_EMBED, 69},
      {G::VT_GUIDANCE_EMBED, 70},
      {G::VT_RESOLUTION_DEPENDENT_SHIFT, 71},
      {G::VT_TEA_CACHE_START, 72},
      {G::VT_TEA_CACHE_END, 73},
      {G::VT_TEA_CACHE_THRESHOLD, 74},
      {G::VT_TEA_CACHE, 75},
      {G::VT_SEPARATE_T5, 76},
      {G::VT_T5_TEXT, 77},
      {G::VT_TEA_CACHE_MAX_SKIP_STEPS, 78},
      {G::VT_CAUSAL_INFERENCE_ENABLED, 79},
      {G::VT_CAUSAL_INFERENCE, 80},
      {G::VT_CAUSAL_INFERENCE_PAD, 81},
      {G::VT_CFG_ZERO_STAR, 82},
      {G::VT_CFG_ZERO_INIT_STEPS, 83},
      {LoRA::VT_FILE, 0},
      {LoRA::VT_WEIGHT, 1},
      {LoRA::VT_MODE, 2},
      {Control::VT_FILE, 0},
      {Control::VT_WEIGHT, 1},
      {Control::VT_GUIDANCE_START, 2},
      {Control::VT_GUIDANCE_END, 3},
      {Control::VT_NO_PROMPT, 4},
      {Control::VT_GLOBAL_AVERAGE_POOLING, 5},
      {Control::VT_DOWN_SAMPLING_RATE, 6},
      {Control::VT_CONTROL_MODE, 7},
      {Control::VT_TARGET_BLOCKS, 8},
      {Control::VT_INPUT_OVERRIDE, 9},
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Each VT_ constant is the byte offset of its field's vtable entry, 4 + 2 * slot. VT_SEED, for
    // example, must be 10 for slot 3. The list has no field at slots 23 or 24.
    EXPECT_EQ(fields[i].first, 4 + 2 * fields[i].second) << "field " << i << " of the list";
  }
}

TEST(ConfigSchemaTest, EmptyTablesReadTheSchemaDefaults) {
  flatbuffers::FlatBufferBuilder fbb;
  // The LoRA and Control tables are built in the same buffer as the root only so that their
  // defaults can be read.
  auto lora = LoRABuilder(fbb).Finish();
  auto control = ControlBuilder(fbb).Finish();
  fbb.Finish(GenerationConfigurationBuilder(fbb).Finish());
  const GenerationConfiguration& c = *GetGenerationConfiguration(fbb.GetBufferPointer());

  EXPECT_EQ(c.id(), 0);
  EXPECT_EQ(c.start_width(), 0);
  EXPECT_EQ(c.seed(), 0u);
  EXPECT_EQ(c.guidance_scale(), 0.0f);
  EXPECT_EQ(c.sampler(), SamplerType_DPMPP2MKarras);
  EXPECT_EQ(c.seed_mode(), SeedMode_Legacy);
  EXPECT_EQ(c.model(), nullptr);
  EXPECT_EQ(c.loras(), nullptr);
  EXPECT_EQ(c.controls(), nullptr);
  // Every non-zero default.
  EXPECT_EQ(c.batch_count(), 1u);
  EXPECT_EQ(c.batch_size(), 1u);
  EXPECT_EQ(c.hires_fix_strength(), 0.7f);
  EXPECT_EQ(c.image_guidance_scale(), 1.5f);
  EXPECT_EQ(c.clip_skip(), 1u);
  EXPECT_EQ(c.clip_weight(), 1.0f);
  EXPECT_TRUE(c.negative_prompt_for_image_prior());
  EXPECT_EQ(c.image_prior_steps(), 5u);
  EXPECT_EQ(c.aesthetic_score(), 6.0f);
  EXPECT_EQ(c.negative_aesthetic_score(), 2.5f);
  EXPECT_EQ(c.refiner_start(), 0.7f);
  EXPECT_EQ(c.fps_id(), 5u);
  EXPECT_EQ(c.motion_bucket_id(), 127u);
  EXPECT_EQ(c.cond_aug(), 0.02f);
  EXPECT_EQ(c.start_frame_cfg(), 1.0f);
  EXPECT_EQ(c.num_frames(), 14u);
  EXPECT_EQ(c.shift(), 1.0f);
  EXPECT_EQ(c.stage_2_steps(), 10u);
  EXPECT_EQ(c.stage_2_cfg(), 1.0f);
  EXPECT_EQ(c.stage_2_shift(), 1.0f);
  EXPECT_EQ(c.decoding_tile_width(), 10);
  EXPECT_EQ(c.decoding_tile_height(), 10);
  EXPECT_EQ(c.decoding_tile_overlap(), 2);
  EXPECT_EQ(c.stochastic_sampling_gamma(), 0.3f);
  EXPECT_TRUE(c.preserve_original_after_inpaint());
  EXPECT_EQ(c.diffusion_tile_width(), 16);
  EXPECT_EQ(c.diffusion_tile_height(), 16);
  EXPECT_EQ(c.diffusion_tile_overlap(), 2);
  EXPECT_TRUE(c.t5_text_encoder());
  EXPECT_TRUE(c.speed_up_with_guidance_embed());
  EXPECT_EQ(c.guidance_embed(), 3.5f);
  EXPECT_TRUE(c.resolution_dependent_shift());
  EXPECT_EQ(c.tea_cache_start(), 5);
  EXPECT_EQ(c.tea_cache_end(), -1);
  EXPECT_EQ(c.tea_cache_threshold(), 0.06f);
  EXPECT_EQ(c.tea_cache_max_skip_steps(), 3);
  EXPECT_EQ(c.causal_inference(), 3);

  // GetTemporaryPointer reads a table that is not the root by its offset in the builder.
  auto* l = flatbuffers::GetTemporaryPointer(fbb, lora);
  EXPECT_EQ(l->file(), nullptr);
  EXPECT_EQ(l->weight(), 0.6f);
  EXPECT_EQ(l->mode(), LoRAMode_All);
  auto* k = flatbuffers::GetTemporaryPointer(fbb, control);
  EXPECT_EQ(k->weight(), 1.0f);
  EXPECT_EQ(k->guidance_end(), 1.0f);
  EXPECT_TRUE(k->global_average_pooling());
  EXPECT_EQ(k->down_sampling_rate(), 1.0f);
  EXPECT_EQ(k->target_blocks(), nullptr);
}

// The defaults that the encoder compares before narrowing are the schema's:
// each, narrowed, is what an empty table reads.
TEST(ConfigSchemaTest, EncoderKnowsTheSchemaDefaults) {
  flatbuffers::FlatBufferBuilder fbb;
  auto lora = LoRABuilder(fbb).Finish();
  fbb.Finish(GenerationConfigurationBuilder(fbb).Finish());
  const GenerationConfiguration& c = *GetGenerationConfiguration(fbb.GetBufferPointer());
  auto* l = flatbuffers::GetTemporaryPointer(fbb, lora);

  // The constants are doubles; the encoder compares against them before narrowing, so each must
  // narrow to exactly what an empty table reads.
  EXPECT_EQ(static_cast<float>(schema_default::kLoRAWeight), l->weight());
  EXPECT_EQ(static_cast<float>(schema_default::kGuidanceScale), c.guidance_scale());
  EXPECT_EQ(static_cast<float>(schema_default::kStrength), c.strength());
  EXPECT_EQ(static_cast<float>(schema_default::kRefinerStart), c.refiner_start());
  EXPECT_EQ(static_cast<float>(schema_default::kShift), c.shift());
  EXPECT_EQ(static_cast<float>(schema_default::kMaskBlur), c.mask_blur());
  EXPECT_EQ(static_cast<float>(schema_default::kSharpness), c.sharpness());
  EXPECT_EQ(static_cast<float>(schema_default::kTeaCacheThreshold), c.tea_cache_threshold());
}

TEST(ConfigEncoderTest, DefaultRecordStoresNineFields) {
  Encoded e{GenerationConfig{}};
  // The default record differs from the schema in these nine fields: width, height, steps,
  // guidance, strength, sampler, seed mode, mask blur (1.5 against 0), and resolution-dependent
  // shift (false against the schema's true, slot 71).
  EXPECT_EQ(e.slots(), (std::set<int>{1, 2, 4, 5, 6, 8, 17, 21, 71}));

  const GenerationConfiguration& c = e.root();
  EXPECT_EQ(c.start_width(), 8);
  EXPECT_EQ(c.start_height(), 8);
  EXPECT_EQ(c.seed(), 0u);
  EXPECT_EQ(c.steps(), 4u);
  EXPECT_EQ(c.guidance_scale(), 1.0f);
  EXPECT_EQ(c.strength(), 1.0f);
  EXPECT_EQ(c.sampler(), SamplerType_DDIMTrailing);
  EXPECT_EQ(c.seed_mode(), SeedMode_ScaleAlike);
  EXPECT_FALSE(c.resolution_dependent_shift());
  EXPECT_EQ(c.mask_blur(), 1.5f);
  EXPECT_EQ(c.batch_count(), 1u);
  EXPECT_EQ(c.batch_size(), 1u);
  // Fields that were not stored read the schema defaults, such as refiner_start 0.7 and num_frames
  // 14.
  EXPECT_EQ(c.refiner_start(), 0.7f);
  EXPECT_EQ(c.num_frames(), 14u);
  EXPECT_EQ(c.shift(), 1.0f);
  EXPECT_TRUE(c.preserve_original_after_inpaint());
  EXPECT_FALSE(c.tea_cache());
  EXPECT_FALSE(c.causal_inference_enabled());
  EXPECT_EQ(c.causal_inference(), 3);
  EXPECT_EQ(c.causal_inference_pad(), 0);
  EXPECT_EQ(c.sharpness(), 0.0f);
  EXPECT_FALSE(c.cfg_zero_star());
  EXPECT_EQ(c.model(), nullptr);
  EXPECT_EQ(c.refiner_model(), nullptr);
  EXPECT_EQ(c.face_restoration(), nullptr);
  EXPECT_EQ(c.loras(), nullptr);

  // The buffer opens with the root offset and then, after at most alignment
  // padding, the root's vtable (the last object built): no identifier, no
  // size prefix.
  std::uint32_t root = le32_at(e.bytes, 0);
  ASSERT_LT(root, e.bytes.size());
  EXPECT_EQ(root % 4, 0u);
  std::size_t vt = vtable_pos(e.bytes, root);
  EXPECT_GE(vt, 4u);
  EXPECT_LT(vt, 8u);
  for (std::size_t i = 4; i < vt; ++i) EXPECT_EQ(e.bytes[i], '\0');
  // 148 bytes holds entries for slots 0 through 71. Slots past the highest stored slot have no
  // entry at all.
  EXPECT_EQ(le16_at(e.bytes, vt), 4 + 2 * 72) << "vtable reaches slot 71, the last field stored";
  // vt + 50 and vt + 52 are the entries for slots 23 and 24, which no field uses, so both are
  // zero.
  EXPECT_EQ(le16_at(e.bytes, vt + 50), 0);
  EXPECT_EQ(le16_at(e.bytes, vt + 52), 0);

  // Encoding is deterministic: the same record encodes to identical bytes.
  EXPECT_EQ(build_config_flatbuffer(GenerationConfig{}), e.bytes) << "same record, same bytes";
}

TEST(ConfigEncoderTest, NumFramesBelowOneIsNeitherSentNorTested) {
  struct Case {
    std::int64_t num_frames;
    bool stored;
    std::uint32_t read;
  };
  for (const Case& t : std::vector<Case>{{14, false, 14},
                                         {-3, false, 14},
                                         {0, false, 14},
                                         {std::numeric_limits<std::int64_t>::min(), false, 14},
                                         {1, true, 1},
                                         {4294967295, true, 4294967295u}}) {
    SCOPED_TRACE(t.num_frames);
    Encoded e{GenerationConfig{.num_frames = t.num_frames}};
    EXPECT_EQ(e.slots().count(46), t.stored ? 1u : 0u);
    EXPECT_EQ(e.root().num_frames(), t.read);
  }
  EXPECT_NE(range_failure(GenerationConfig{.num_frames = 4294967296}).find("NumFrames"), std::string::npos);
}

TEST(ConfigEncoderTest, TeaCacheValuesTravelOnlyWithTheFlag) {
  Encoded on{GenerationConfig{.tea_cache = true}};
  std::set<int> slots = on.slots();
  // With the flag on, the record's threshold of 0.15 and start of 2 differ from the schema (0.06
  // and 5) and are stored; the end and max skip are elided.
  EXPECT_EQ(slots.count(75), 1u);
  EXPECT_EQ(slots.count(74), 1u);
  EXPECT_EQ(slots.count(72), 1u);
  EXPECT_EQ(slots.count(73), 0u) << "-1 is the schema default";
  EXPECT_EQ(slots.count(78), 0u) << "3 is the schema default";
  EXPECT_TRUE(on.root().tea_cache());
  EXPECT_EQ(on.root().tea_cache_threshold(), static_cast<float>(0.15));
  EXPECT_EQ(on.root().tea_cache_start(), 2);
  EXPECT_EQ(on.root().tea_cache_end(), -1);
  EXPECT_EQ(on.root().tea_cache_max_skip_steps(), 3);

  // Off: none of the four is sent, so none is tested either.
  Encoded off{GenerationConfig{.tea_cache = false,
                               .tea_cache_threshold = 1e300,
                               .tea_cache_start = std::numeric_limits<std::int64_t>::max(),
                               .tea_cache_end = -99999999999,
                               .tea_cache_max_skip_steps = 9}};
  // Slot 75 is absent too, because false is the flag's schema default.
  for (int slot : {72, 73, 74, 75, 78}) EXPECT_EQ(off.slots().count(slot), 0u) << slot;
  EXPECT_FALSE(off.root().tea_cache());
  EXPECT_EQ(off.root().tea_cache_threshold(), 0.06f);
  EXPECT_EQ(off.root().tea_cache_start(), 5);
  EXPECT_EQ(off.root().tea_cache_end(), -1);
  EXPECT_EQ(off.root().tea_cache_max_skip_steps(), 3);
}

TEST(ConfigEncoderTest, IntegersAreTestedAgainstTheirFieldTypes) {
  using Read = std::int64_t (*)(const GenerationConfiguration&);
  struct Case {
    const char* field;  // table field, named in the failure
    std::int64_t GenerationConfig::*member;
    int slot;
    std::int64_t schema_default;
    Read read;
    std::int64_t value;
    const char* failure_type;  // nullptr: accepted
  };
  const Read width = [](const GenerationConfiguration& c) -> std::int64_t { return c.start_width(); };
  const Read height = [](const GenerationConfiguration& c) -> std::int64_t { return c.start_height(); };
  const Read seed = [](const GenerationConfiguration& c) -> std::int64_t { return c.seed(); };
  const Read steps = [](const GenerationConfiguration& c) -> std::int64_t { return c.steps(); };
  const Read sampler = [](const GenerationConfiguration& c) -> std::int64_t { return c.sampler(); };
  const Read seed_mode = [](const GenerationConfiguration& c) -> std::int64_t { return c.seed_mode(); };
  const Read batch_count = [](const GenerationConfiguration& c) -> std::int64_t { return c.batch_count(); };
  const Read batch_size = [](const GenerationConfiguration& c) -> std::int64_t { return c.batch_size(); };
  const Read frames = [](const GenerationConfiguration& c) -> std::int64_t { return c.num_frames(); };
  const Read tc_start = [](const GenerationConfiguration& c) -> std::int64_t { return c.tea_cache_start(); };
  const Read tc_end = [](const GenerationConfiguration& c) -> std::int64_t { return c.tea_cache_end(); };
  const Read tc_skip = [](const GenerationConfiguration& c) -> std::int64_t { return c.tea_cache_max_skip_steps(); };
  const Read causal = [](const GenerationConfiguration& c) -> std::int64_t { return c.causal_inference(); };
  const Read pad = [](const GenerationConfiguration& c) -> std::int64_t { return c.causal_inference_pad(); };
  using GC = GenerationConfig;
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"StartWidth", &GC::start_width, 1, 0, width, 65535, nullptr},
      {"StartWidth", &GC::start_width, 1, 0, width, 0, nullptr},
      {"StartWidth", &GC::start_width, 1, 0, width, 65536, "uint16"},
      {"StartHeight", &GC::start_height, 2, 0, height, -1, "uint16"},
      {"Seed", &GC::seed, 3, 0, seed, 4294967295, nullptr},
      {"Seed", &GC::seed, 3, 0, seed, -1, "uint32"},
      {"Seed", &GC::seed, 3, 0, seed, 4294967296, "uint32"},
      {"Steps", &GC::steps, 4, 0, steps, 0, nullptr},
      {"Steps", &GC::steps, 4, 0, steps, kMin64, "uint32"},
      {"Sampler", &GC::sampler, 8, 0, sampler, 40, nullptr},
      {"Sampler", &GC::sampler, 8, 0, sampler, -128, nullptr},
      {"Sampler", &GC::sampler, 8, 0, sampler, 0, nullptr},
      {"Sampler", &GC::sampler, 8, 0, sampler, 128, "int8"},
      {"Sampler", &GC::sampler, 8, 0, sampler, -129, "int8"},
      {"SeedMode", &GC::seed_mode, 17, 0, seed_mode, 127, nullptr},
      {"SeedMode", &GC::seed_mode, 17, 0, seed_mode, 200, "int8"},
      {"BatchCount", &GC::batch_count, 9, 1, batch_count, 0, nullptr},
      {"BatchCount", &GC::batch_count, 9, 1, batch_count, 1, nullptr},
      {"BatchSize", &GC::batch_size, 10, 1, batch_size, 4294967296, "uint32"},
      {"NumFrames", &GC::num_frames, 46, 14, frames, 81, nullptr},
      {"NumFrames", &GC::num_frames, 46, 14, frames, kMax64, "uint32"},
      {"TeaCacheStart", &GC::tea_cache_start, 72, 5, tc_start, 5, nullptr},
      {"TeaCacheStart", &GC::tea_cache_start, 72, 5, tc_start, 2147483648, "int32"},
      {"TeaCacheEnd", &GC::tea_cache_end, 73, -1, tc_end, -2147483648, nullptr},
      {"TeaCacheMaxSkipSteps", &GC::tea_cache_max_skip_steps, 78, 3, tc_skip, -2147483649, "int32"},
      {"CausalInference", &GC::causal_inference, 80, 3, causal, 2147483647, nullptr},
      {"CausalInference", &GC::causal_inference, 80, 3, causal, 2147483648, "int32"},
      {"CausalInferencePad", &GC::causal_inference_pad, 81, 0, pad, -7, nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.field) + " " + std::to_string(t.value));
    // tea_cache is on so that the four tea-cache integers are both sent and range-checked; with it
    // off they would be skipped.
    GenerationConfig config{.tea_cache = true};
    config.*t.member = t.value;
    if (t.failure_type == nullptr) {
      Encoded e{config};
      // An accepted value reads back unchanged and is stored only when it differs from the schema
      // default. BatchCount 1 is elided, 0 is stored, and Sampler -128 is kept as a raw int8.
      EXPECT_EQ(t.read(e.root()), t.value);
      EXPECT_EQ(e.slots().count(t.slot), t.value == t.schema_default ? 0u : 1u);
    } else {
      // A failure message names the field, its value and the target type, for example
      // "StartWidth", "65536" and "uint16".
      std::string text = range_failure(config);
      EXPECT_NE(text.find(t.field), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(t.value)), std::string::npos) << text;
      EXPECT_NE(text.find(t.failure_type), std::string::npos) << text;
    }
  }
}

TEST(ConfigEncoderTest, FloatsRoundToFloatAndOnlyFiniteOverflowFails) {
  struct Case {
    double value;
    float read;  // ignored when the value fails
    bool fails;
  };
  const float kMax = std::numeric_limits<float>::max();
  const std::vector<Case> cases = {
      {0.1, 0.1f, false},
      {3.4028235e38, kMax, false},
      {std::nextafter(kFloatOverflow, 0.0), kMax, false},
      {-std::nextafter(kFloatOverflow, 0.0), -kMax, false},
      {1e-50, 0.0f, false},
      {kInf, std::numeric_limits<float>::infinity(), false},
      {-kInf, -std::numeric_limits<float>::infinity(), false},
      {kNaN, std::numeric_limits<float>::quiet_NaN(), false},
      {kFloatOverflow, 0, true},
      {-kFloatOverflow, 0, true},
      {1e39, 0, true},
      {-1e39, 0, true},
      {std::numeric_limits<double>::max(), 0, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.value);
    GenerationConfig config{.guidance_scale = t.value};
    if (t.fails) {
      std::string text = range_failure(config);
      EXPECT_NE(text.find("GuidanceScale"), std::string::npos) << text;
      EXPECT_NE(text.find("too large for a 32-bit float"), std::string::npos) << text;
    } else {
      Encoded e{config};
      EXPECT_TRUE(same_float(e.root().guidance_scale(), t.read)) << e.root().guidance_scale();
      // Slot 5 is stored in every accepted case because none of these values equals the schema
      // default 0.0 as a double. Even 1e-50, which reads as 0, is stored.
      EXPECT_EQ(e.slots().count(5), 1u);
    }
  }

  // Every floating-point field goes through the same test.
  std::vector<std::pair<const char*, std::function<void(GenerationConfig&)>>> fields = {
      {"Strength", [](GenerationConfig& c) { c.strength = -1e39; }},
      {"Shift", [](GenerationConfig& c) { c.shift = 1e39; }},
      {"RefinerStart", [](GenerationConfig& c) { c.refiner_start = 1e39; }},
      {"MaskBlur", [](GenerationConfig& c) { c.mask_blur = 1e39; }},
      {"Sharpness", [](GenerationConfig& c) { c.sharpness = 1e39; }},
      {"TeaCacheThreshold",
       [](GenerationConfig& c) {
         c.tea_cache = true;
         c.tea_cache_threshold = 1e300;
       }},
      {"Loras[0].Weight", [](GenerationConfig& c) { c.loras.emplace_back("a", 1e39); }},
  };
  // Each field's failure names it, and a LoRA field is named with its index path.
  for (const auto& [field, set] : fields) {
    GenerationConfig config;
    set(config);
    std::string text = range_failure(config);
    EXPECT_NE(text.find(field), std::string::npos) << text;
    EXPECT_NE(text.find("too large for a 32-bit float"), std::string::npos) << text;
  }
}

TEST(ConfigEncoderTest, DefaultsAreElidedByTheRecordValue) {
  struct Case {
    const char* what;
    std::function<void(GenerationConfig&)> set;
    int slot;
    bool stored;
  };
  // shift NaN is stored because NaN never equals 1. sharpness -0 equals 0 and is elided. mask_blur
  // 0 and resolution_dependent_shift on match the schema defaults, so they are elided even though
  // they differ from the record defaults.
  const std::vector<Case> cases = {
      {"refiner_start 0.7", [](GenerationConfig& c) { c.refiner_start = 0.7; }, 38, false},
      {"refiner_start 0.1", [](GenerationConfig& c) { c.refiner_start = 0.1; }, 38, true},
      // Differs from 0.7 as a double, equals it as a float: the record value decides.
      {"refiner_start next to 0.7", [](GenerationConfig& c) { c.refiner_start = std::nextafter(0.7, 1.0); }, 38, true},
      {"shift 1", [](GenerationConfig& c) { c.shift = 1.0; }, 49, false},
      {"shift NaN", [](GenerationConfig& c) { c.shift = kNaN; }, 49, true},
      {"sharpness -0", [](GenerationConfig& c) { c.sharpness = -0.0; }, 48, false},
      {"mask_blur 0", [](GenerationConfig& c) { c.mask_blur = 0.0; }, 21, false},
      {"resolution_dependent_shift on", [](GenerationConfig& c) { c.resolution_dependent_shift = true; }, 71, false},
      {"preserve_original_after_inpaint off", [](GenerationConfig& c) { c.preserve_original_after_inpaint = false; },
       58, true},
      {"cfg_zero_star on", [](GenerationConfig& c) { c.cfg_zero_star = true; }, 82, true},
      {"causal_inference_enabled on", [](GenerationConfig& c) { c.causal_inference_enabled = true; }, 79, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    GenerationConfig config;
    t.set(config);
    Encoded e{config};
    EXPECT_EQ(e.slots().count(t.slot), t.stored ? 1u : 0u);
  }
  // That neighbouring value is stored, yet it reads back as exactly 0.7f.
  EXPECT_EQ(Encoded{GenerationConfig{.refiner_start = std::nextafter(0.7, 1.0)}}.root().refiner_start(), 0.7f);
  EXPECT_TRUE(Encoded{GenerationConfig{.resolution_dependent_shift = true}}.root().resolution_dependent_shift());
}

TEST(ConfigEncoderTest, StringsAndLoRAEntries) {
  const std::string name = "mod\xC3\xA8le \xF0\x9F\x98\x80.ckpt";  // "modèle 😀.ckpt"
  GenerationConfig config{.model = name, .refiner_model = "refiner.ckpt", .face_restoration = "restore.ckpt"};
  // LoRAConfig with only a file takes weight 1.0 and mode ALL, as the reads of `a` show below.
  config.loras = {LoRAConfig("a.safetensors"), LoRAConfig("b.safetensors", 0.6, LoRAMode::REFINER),
                  LoRAConfig("", 0.25, LoRAMode::BASE)};
  Encoded e{config};
  const GenerationConfiguration& c = e.root();
  ASSERT_NE(c.model(), nullptr);
  EXPECT_EQ(c.model()->str(), name);
  EXPECT_EQ(c.refiner_model()->str(), "refiner.ckpt");
  EXPECT_EQ(c.face_restoration()->str(), "restore.ckpt");

  ASSERT_NE(c.loras(), nullptr);
  ASSERT_EQ(c.loras()->size(), 3u);
  const LoRA* a = c.loras()->Get(0);
  const LoRA* b = c.loras()->Get(1);
  const LoRA* empty = c.loras()->Get(2);
  EXPECT_EQ(a->file()->str(), "a.safetensors");
  EXPECT_EQ(a->weight(), 1.0f);
  EXPECT_EQ(a->mode(), LoRAMode_All);
  EXPECT_EQ(e.lora_slots(a), (std::set<int>{0, 1})) << "1.0 differs from the schema's 0.6; ALL is its default";
  EXPECT_EQ(b->file()->str(), "b.safetensors");
  EXPECT_EQ(b->weight(), 0.6f);
  EXPECT_EQ(b->mode(), LoRAMode_Refiner);
  // b's weight equals the schema's 0.6, so slot 1 is left out, while REFINER is not the default,
  // so slot 2 is stored.
  EXPECT_EQ(e.lora_slots(b), (std::set<int>{0, 2}));
  ASSERT_NE(empty->file(), nullptr) << "an empty LoRA file is still sent";
  EXPECT_EQ(empty->file()->str(), "");
  EXPECT_EQ(empty->mode(), LoRAMode_Base);

  // An empty model name, unlike an empty LoRA file, is not sent.
  Encoded bare{GenerationConfig{.loras = {LoRAConfig("")}}};
  EXPECT_EQ(bare.root().model(), nullptr);
  EXPECT_EQ(bare.slots().count(7), 0u);
  EXPECT_EQ(bare.root().loras()->Get(0)->file()->str(), "");

  // LoRA modes take any int8.
  EXPECT_EQ(Encoded{GenerationConfig{.loras = {LoRAConfig("x", 1.0, -128)}}}.root().loras()->Get(0)->mode(), -128);
  // 300 is outside int8 and fails, and the message names the LoRA by its index.
  std::string text = range_failure(GenerationConfig{.loras = {LoRAConfig("x", 1.0, 300)}});
  EXPECT_NE(text.find("Loras[0].Mode"), std::string::npos) << text;
  EXPECT_NE(text.find("300"), std::string::npos) << text;
  EXPECT_NE(text.find("int8"), std::string::npos) << text;
}

TEST(ConfigEncoderTest, FirstFailureInWriteOrderIsReported) {
  struct Case {
    const char* reported;  // field named in the failure
    std::int64_t value;    // its value
    GenerationConfig config;
  };
  std::vector<Case> cases;
  // Each config holds two or three bad values, and the first one written is reported. Its order of
  // writing is LoRAs, then width, seed, steps, guidance, sampler, seed mode and causal inference.
  // Among LoRAs, index 1 (128) is reported before index 2 (129).
  cases.push_back({"StartWidth", 70000, GenerationConfig{.start_width = 70000, .sampler = 200}});
  cases.push_back({"Loras[0].Mode", 300,
                   GenerationConfig{.start_width = 70000, .sampler = 200, .loras = {LoRAConfig("a", 1, 300)}}});
  cases.push_back({"Seed", -7, GenerationConfig{.seed = -7, .steps = -9}});
  cases.push_back({"Sampler", 400, GenerationConfig{.sampler = 400, .seed_mode = 300}});
  cases.push_back({"SeedMode", -200, GenerationConfig{.seed_mode = -200, .causal_inference = 2147483648}});
  cases.push_back({"Steps", -1, GenerationConfig{.steps = -1, .guidance_scale = 1e39}});
  cases.push_back({"Loras[1].Mode", 128,
                   GenerationConfig{.loras = {LoRAConfig("a"), LoRAConfig("b", 1, 128), LoRAConfig("c", 1, 129)}}});
  for (const Case& t : cases) {
    std::string text = range_failure(t.config);
    EXPECT_NE(text.find(t.reported), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(t.value)), std::string::npos) << text;
  }
  std::string text = range_failure(GenerationConfig{.loras = {LoRAConfig("a", 1e39, 300)}});
  EXPECT_NE(text.find("Loras[0].Weight"), std::string::npos) << "weight is added before mode: " << text;
}

// The builder itself checks its 2 GiB limit only in debug builds, so the
// encoder bounds the record's size first; the bound is tested here with a
// small limit, and checked to bound the real encoding from above.
TEST(ConfigEncoderTest, RecordLargerThanTheLimitIsRefused) {
  GenerationConfig config{.model = std::string(1000, 'm')};
  config.loras.emplace_back(std::string(1000, 'l'));
  // The bound is the config's computed upper size. A limit equal to it passes and one byte less
  // fails, so the refusal is strictly for "bound above limit".
  std::uint64_t bound = config_size_bound(config);
  EXPECT_NO_THROW(check_config_size(config, bound));
  try {
    check_config_size(config, bound - 1);
    ADD_FAILURE() << "a record above the limit passed";
  } catch (const ConfigRangeError& e) {
    EXPECT_STREQ(e.what(), ("configuration too large: its text needs more than the " + std::to_string(bound - 1) +
                            " bytes that one FlatBuffer holds")
                               .c_str());
  }
}

TEST(ConfigEncoderTest, SizeBoundHoldsForEveryShapeOfRecord) {
  // The record covers empty and long strings, LoRA counts of 0 to 5, and three strings of
  // different lengths, so the bound must hold for every mix of padding.
  for (std::size_t length : {0, 1, 7, 8, 9, 300, 70000}) {
    for (std::size_t loras : {0, 1, 5}) {
      GenerationConfig config{.model = std::string(length, 'm'),
                              .refiner_model = std::string(length / 2, 'r'),
                              .face_restoration = std::string(length % 5, 'f')};
      for (std::size_t i = 0; i < loras; ++i) config.loras.emplace_back(std::string(length + i, 'l'), 0.5, 1);
      // Each LoRA file is one byte longer than the last, so no two strings share a length.
      EXPECT_LE(build_config_flatbuffer(config).size(), config_size_bound(config)) << length << " " << loras;
    }
  }
}

// Random records within range read back as given, floats rounded to 32 bits,
// with exactly the fields that differ from the schema defaults stored.
TEST(ConfigEncoderTest, RandomRecordsReadBackAsGiven) {
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937_64 rng(20240611);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  // Mostly a value near the default, sometimes an edge of the type.
  auto integer = [&](std::int64_t lo, std::int64_t hi, std::int64_t usual) {
    // One time in five this returns the usual value, one in five an end of the range, and
    // otherwise a uniform pick.
    switch (pick(0, 4)) {
      case 0:
        return usual;
      case 1:
        return chance(50) ? lo : hi;
      default:
        return pick(lo, hi);
    }
  };
  auto real = [&](double usual) {
    // Returns the usual value, a uniform value in ±1e6, a fraction scaled by 2^-160 to 2^127
    // (which can underflow float but stays below FLT_MAX), NaN or ±infinity, or the largest double
    // that still rounds to ±FLT_MAX; the remaining two sevenths fall in [0, 2).
    switch (pick(0, 6)) {
      case 0:
        return usual;
      case 1:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      case 2:
        return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), static_cast<int>(pick(-160, 127)));
      case 3:
        return chance(50) ? kNaN : (chance(50) ? kInf : -kInf);
      case 4:
        return std::nextafter(kFloatOverflow, 0.0) * (chance(50) ? 1 : -1);
      default:
        return std::uniform_real_distribution<double>(0, 2)(rng);
    }
  };
  auto text = [&]() {
    static const std::vector<std::string> pieces = {
        "", "a", "model_f16.ckpt", "\xC3\xA9", "\xE6\xA8\xA1", std::string("\0x", 2)};
    std::string s;
    // Joins 0 to 3 pieces, so empty strings and an embedded NUL byte, kept by the length-taking
    // constructor, both occur.
    for (std::int64_t n = pick(0, 3); n > 0; --n) s += pieces[static_cast<std::size_t>(pick(0, 5))];
    return s;
  };
  auto f32 = [](double v) {
    // This gives the float that the encoder should store: the double rounded, with finite
    // magnitudes above FLT_MAX but below kFloatOverflow taken as ±FLT_MAX.
    return static_cast<float>(
        std::fabs(v) > FLT_MAX && std::isfinite(v) ? std::copysign(static_cast<double>(FLT_MAX), v) : v);
  };
  constexpr std::int64_t u16 = 65535, u32 = 4294967295, i32lo = -2147483648LL, i32hi = 2147483647;

  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    GenerationConfig g;
    g.model = text();
    g.refiner_model = text();
    g.start_width = integer(0, u16, 8);
    g.start_height = integer(0, u16, 8);
    g.seed = integer(0, u32, 0);
    g.steps = integer(0, u32, 4);
    g.guidance_scale = real(1.0);
    g.strength = real(1.0);
    g.shift = real(1.0);
    g.sampler = integer(-128, 127, 16);
    g.seed_mode = integer(-128, 127, 2);
    // The range includes -5 to 0, which are not sent; the check below then expects 14.
    g.num_frames = integer(-5, u32, 0);
    g.batch_count = integer(0, u32, 1);
    g.batch_size = integer(0, u32, 1);
    g.refiner_start = real(0.7);
    g.preserve_original_after_inpaint = chance(50);
    g.tea_cache = chance(50);
    g.tea_cache_threshold = real(0.15);
    g.tea_cache_start = integer(i32lo, i32hi, 2);
    g.tea_cache_end = integer(i32lo, i32hi, -1);
    g.tea_cache_max_skip_steps = integer(i32lo, i32hi, 3);
    g.causal_inference_enabled = chance(50);
    g.causal_inference = integer(i32lo, i32hi, 3);
    g.causal_inference_pad = integer(i32lo, i32hi, 0);
    g.face_restoration = text();
    for (std::int64_t n = pick(0, 3); n > 0; --n) g.loras.emplace_back(text(), real(0.6), integer(-128, 127, 0));
    g.cfg_zero_star = chance(50);
    g.resolution_dependent_shift = chance(50);
    g.mask_blur = real(1.5);
    g.sharpness = real(0.0);

    Encoded e{g};
    // Encoding the same random record twice must give the same bytes.
    ASSERT_EQ(build_config_flatbuffer(g), e.bytes);
    const GenerationConfiguration& c = e.root();
    std::set<int> want;
    auto expect_int = [&](int slot, std::int64_t got, std::int64_t given, std::int64_t schema_default) {
      EXPECT_EQ(got, given) << "slot " << slot;
      // A slot is expected to be stored exactly when the given value differs from the schema
      // default.
      if (given != schema_default) want.insert(slot);
    };
    auto expect_real = [&](int slot, float got, double given, double schema_default) {
      EXPECT_TRUE(same_float(got, f32(given))) << "slot " << slot << ": " << got << " for " << given;
      // The negated == makes NaN, which equals nothing, count as differing, while -0.0 against 0.0
      // counts as equal and is elided.
      if (!(given == schema_default)) want.insert(slot);
    };
    auto expect_text = [&](int slot, const flatbuffers::String* got, const std::string& given) {
      // An empty string is not written; any other string is stored and reads back byte for byte.
      if (given.empty()) {
        EXPECT_EQ(got, nullptr) << "slot " << slot;
      } else {
        ASSERT_NE(got, nullptr) << "slot " << slot;
        EXPECT_EQ(got->str(), given);
        want.insert(slot);
      }
    };
    expect_text(7, c.model(), g.model);
    expect_text(28, c.refiner_model(), g.refiner_model);
    expect_text(22, c.face_restoration(), g.face_restoration);
    expect_int(1, c.start_width(), g.start_width, 0);
    expect_int(2, c.start_height(), g.start_height, 0);
    expect_int(3, c.seed(), g.seed, 0);
    expect_int(4, c.steps(), g.steps, 0);
    expect_real(5, c.guidance_scale(), g.guidance_scale, 0.0);
    expect_real(6, c.strength(), g.strength, 0.0);
    expect_real(49, c.shift(), g.shift, 1.0);
    expect_int(8, c.sampler(), g.sampler, 0);
    expect_int(17, c.seed_mode(), g.seed_mode, 0);
    expect_int(46, c.num_frames(), g.num_frames > 0 ? g.num_frames : 14, 14);
    expect_int(9, c.batch_count(), g.batch_count, 1);
    expect_int(10, c.batch_size(), g.batch_size, 1);
    expect_real(38, c.refiner_start(), g.refiner_start, 0.7);
    // The schema default here is true, as it also is for resolution_dependent_shift below.
    expect_int(58, c.preserve_original_after_inpaint(), g.preserve_original_after_inpaint, 1);
    expect_int(75, c.tea_cache(), g.tea_cache, 0);
    if (g.tea_cache) {
      expect_real(74, c.tea_cache_threshold(), g.tea_cache_threshold, 0.06);
      expect_int(72, c.tea_cache_start(), g.tea_cache_start, 5);
      expect_int(73, c.tea_cache_end(), g.tea_cache_end, -1);
      expect_int(78, c.tea_cache_max_skip_steps(), g.tea_cache_max_skip_steps, 3);
    } else {
      EXPECT_EQ(c.tea_cache_threshold(), 0.06f);
      EXPECT_EQ(c.tea_cache_start(), 5);
      EXPECT_EQ(c.tea_cache_end(), -1);
      EXPECT_EQ(c.tea_cache_max_skip_steps(), 3);
    }
    expect_int(79, c.causal_inference_enabled(), g.causal_inference_enabled, 0);
    expect_int(80, c.causal_inference(), g.causal_inference, 3);
    expect_int(81, c.causal_inference_pad(), g.causal_inference_pad, 0);
    expect_int(82, c.cfg_zero_star(), g.cfg_zero_star, 0);
    expect_int(71, c.resolution_dependent_shift(), g.resolution_dependent_shift, 1);
    expect_real(21, c.mask_blur(), g.mask_blur, 0.0);
    expect_real(48, c.sharpness(), g.sharpness, 0.0);
    if (g.loras.empty()) {
      EXPECT_EQ(c.loras(), nullptr);
    } else {
      want.insert(20);
      ASSERT_NE(c.loras(), nullptr);
      ASSERT_EQ(c.loras()->size(), g.loras.size());
      for (std::size_t i = 0; i < g.loras.size(); ++i) {
        const LoRA* l = c.loras()->Get(static_cast<flatbuffers::uoffset_t>(i));
        // A LoRA's file slot is always stored, even when the file name is empty.
        std::set<int> lora_want = {0};
        EXPECT_EQ(l->file()->str(), g.loras[i].file);
        EXPECT_TRUE(same_float(l->weight(), f32(g.loras[i].weight)));
        if (!(g.loras[i].weight == 0.6)) lora_want.insert(1);
        EXPECT_EQ(l->mode(), g.loras[i].mode);
        if (g.loras[i].mode != 0) lora_want.insert(2);
        EXPECT_EQ(e.lora_slots(l), lora_want) << "LoRA " << i;
      }
    }
    // The stored slots must be exactly the expected ones, so the encoder writes no field beyond
    // those that differ.
    EXPECT_EQ(e.slots(), want);
  }
}

}  // namespace config_encoder_test
}  // namespace tempera
