/*
 * Encodes a GenerationConfig record as a finished FlatBuffer of the GenerationConfiguration table
 * and returns its bytes. build_config_flatbuffer first checks the record's size bound. It then
 * creates every string, each LoRA table and the LoRA vector, and only then opens the root builder,
 * since FlatBuffers forbids building one object while a table is open. Each integer passes through
 * fit and each real through fit_float, so a value the wire type cannot hold throws
 * ConfigRangeError with the wire field's name. add_float and add_given switch the builder's
 * ForceDefaults on around a single add, so only that one field can be written at its default.
 */
#include "tempera/config_encoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "config_generated.h"
#include "config_size.h"
#include "schema_agreement.h"
#include "tempera/error.h"

namespace tempera::config_encoder {
namespace {

// Decimal text of `value` for error messages; if to_chars fails the result is empty rather than
// partial, and 64 characters exceed the shortest form of any int64 or double passed here.
template <typename T>
std::string number_text(T value) {
  std::array<char, 64> text;
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), ec == std::errc() ? end : text.data());
}

// Wire type name for the range message, e.g. "is out of range for uint16"; it covers the integer
// types that fit is used with in this file.
template <typename T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
}

// Builds e.g. "configuration field Seed: value -1 is out of range for uint32" and throws it with
// the bare field name, from which ConfigRangeError derives a setting key.
[[noreturn]] void misfit(std::string_view field, const std::string& value, std::string_view why) {
  std::string text = "configuration field ";
  text += field;
  text += ": value ";
  text += value;
  text += ' ';
  text += why;
  throw ConfigRangeError(text, std::string(field));
}

// `value` as the table field type T, or ConfigRangeError naming the field.
template <typename T>
T fit(std::int64_t value, std::string_view field) {
  // std::in_range compares across signedness without converting, so -1 fails for uint32 instead of
  // wrapping to 4294967295, and 70000 fails for uint16.
  if (!std::in_range<T>(value)) {
    misfit(field, number_text(value), std::string("is out of range for ").append(type_name<T>()));
  }
  return static_cast<T>(value);
}

// `value` rounded to the nearest float. A finite value whose rounding would
// overflow to infinity throws; one that rounds down to the largest float does
// not. Tested before the conversion, which is undefined out of range.
float fit_float(double value, std::string_view field) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on (a tie goes to
  // the even neighbour, 2^128) the rounding overflows.
  constexpr double kOverflow = kMax + 0x1p103;
  // Infinity and NaN skip the test and convert as they are; only finite values beyond the largest
  // float are examined.
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    if (std::fabs(value) >= kOverflow) misfit(field, number_text(value), "is too large for a 32-bit float");
    // Between the largest float and the overflow point the value keeps its sign and becomes the
    // largest float, e.g. 3.4028235e38 plus 1e30 gives FLT_MAX.
    return static_cast<float>(std::copysign(kMax, value));
  }
  return static_cast<float>(value);
}

// Adds a floating-point field unless the record's value equals the field's
// default before narrowing (NaN never does). The generated add compares after
// narrowing, so a value that differs goes through with defaults forced.
template <typename Add>
void add_float(flatbuffers::FlatBufferBuilder& fbb, double value, double schema_default, std::string_view field,
               Add add) {
  float narrowed = fit_float(value, field);
  // Compared as doubles: with a default of 7.5, a value of 7.5000000001 is not skipped even though
  // it narrows to 7.5f, which the generated add alone would drop.
  if (value == schema_default) return;
  fbb.ForceDefaults(true);
  add(narrowed);
  // Forcing is switched off at once so the fields added after this one keep the generated adds'
  // skipping of defaults.
  fbb.ForceDefaults(false);
}

// Adds an optional field that the record sets, also at the field's default
// (the generated add leaves a default out): `value` fitted to T for an
// integer, narrowed to a float for a real, as it is for a flag.
template <typename T, typename Add>
void add_given(flatbuffers::FlatBufferBuilder& fbb, const std::optional<std::int64_t>& value, std::string_view field,
               Add add) {
  // An unset optional writes nothing, so the reader sees the field as absent rather than at its
  // default.
  if (!value) return;
  // Fitting happens before forcing is switched on, so a throw never leaves the builder with
  // defaults forced.
  T fitted = fit<T>(*value, field);
  fbb.ForceDefaults(true);
  add(fitted);
  fbb.ForceDefaults(false);
}
// Real overload: narrowed by fit_float under the same overflow rule as add_float, but with no
// default test.
template <typename Add>
void add_given(flatbuffers::FlatBufferBuilder& fbb, const std::optional<double>& value, std::string_view field,
               Add add) {
  if (!value) return;
  float narrowed = fit_float(*value, field);
  fbb.ForceDefaults(true);
  add(narrowed);
  fbb.ForceDefaults(false);
}
// Flag overload: a set flag is written even when it equals the schema default.
template <typename Add>
void add_given(flatbuffers::FlatBufferBuilder& fbb, const std::optional<bool>& value, Add add) {
  if (!value) return;
  fbb.ForceDefaults(true);
  add(*value);
  fbb.ForceDefaults(false);
}

// Offset 0 is the null offset that build_config_flatbuffer tests with IsNull to leave the field
// out; an unset optional gives it.
flatbuffers::Offset<flatbuffers::String> string_or_none(flatbuffers::FlatBufferBuilder& fbb,
                                                        const std::optional<std::string>& s) {
  if (!s) return 0;
  return fbb.CreateString(*s);
}

// Overload for plain strings: an empty string is treated as unset and left out, so the reader
// cannot tell "" from absent.
flatbuffers::Offset<flatbuffers::String> string_or_none(flatbuffers::FlatBufferBuilder& fbb, const std::string& s) {
  if (s.empty()) return 0;
  return fbb.CreateString(s);
}

// Wire-style name of a LoRA entry's field, e.g. index 2 and "Weight" give "Loras[2].Weight", which
// setting_key turns into "config.loras[2].weight".
std::string lora_field(std::size_t index, std::string_view name) {
  std::string text = "Loras[";
  text += std::to_string(index);
  text += "].";
  text += name;
  return text;
}

}  // namespace
}  // namespace tempera::config_encoder

namespace tempera {

// Throws ConfigRangeError before anything is built when the size bound passes the builder's
// maximum, or at the first field its wire type cannot hold; otherwise returns the finished buffer.
std::string build_config_flatbuffer(const GenerationConfig& config) {
  using config_encoder::add_float, config_encoder::add_given, config_encoder::fit, config_encoder::lora_field,
      config_encoder::string_or_none;
  // Checked before any allocation, so an oversized record fails without building.
  check_config_size(config, FLATBUFFERS_MAX_BUFFER_SIZE);
  // 1024 is only the starting capacity; the builder grows as strings and tables are added.
  flatbuffers::FlatBufferBuilder fbb(1024);

  // All root strings are created here, before any table builder is open.
  auto model = string_or_none(fbb, config.model);
  auto refiner_model = string_or_none(fbb, config.refiner_model);
  auto face_restoration = string_or_none(fbb, config.face_restoration);
  auto upscaler = string_or_none(fbb, config.upscaler);
  auto clip_l_text = string_or_none(fbb, config.clip_l_text);
  auto open_clip_g_text = string_or_none(fbb, config.open_clip_g_text);
  auto t5_text = string_or_none(fbb, config.t5_text);

  // Offsets of the finished LoRA tables in record order; the vector made from them keeps that
  // order.
  std::vector<flatbuffers::Offset<LoRA>> lora_tables;
  lora_tables.reserve(config.loras.size());
  for (std::size_t i = 0; i < config.loras.size(); ++i) {
    const LoRAConfig& entry = config.loras[i];
    // The file name is created before LoRABuilder starts and each table is finished before the
    // next string, keeping objects unnested; unlike the root's strings it is written even when
    // empty.
    auto file = fbb.CreateString(entry.file);
    LoRABuilder lora(fbb);
    lora.add_file(file);
    add_float(fbb, entry.weight, schema_default::kLoRAWeight, lora_field(i, "Weight"),
              [&](float v) { lora.add_weight(v); });
    // fit checks only the int8 range, so any mode from -128 to 127 is cast to LoRAMode as it is.
    lora.add_mode(static_cast<::LoRAMode>(fit<std::int8_t>(entry.mode, lora_field(i, "Mode"))));
    lora_tables.push_back(lora.Finish());
  }
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<LoRA>>> loras = 0;
  // With no LoRAs the offset stays null and the loras field is left out rather than written as an
  // empty vector.
  if (!lora_tables.empty()) loras = fbb.CreateVector(lora_tables);

  GenerationConfigurationBuilder root(fbb);
  // These fields go through the generated adds, which leave out a value equal to the schema
  // default; readers then see that default.
  root.add_start_width(fit<std::uint16_t>(config.start_width, "StartWidth"));
  root.add_start_height(fit<std::uint16_t>(config.start_height, "StartHeight"));
  root.add_seed(fit<std::uint32_t>(config.seed, "Seed"));
  root.add_steps(fit<std::uint32_t>(config.steps, "Steps"));
  add_float(fbb, config.guidance_scale, schema_default::kGuidanceScale, "GuidanceScale",
            [&](float v) { root.add_guidance_scale(v); });
  add_float(fbb, config.strength, schema_default::kStrength, "Strength", [&](float v) { root.add_strength(v); });
  if (!model.IsNull()) root.add_model(model);
  // As with LoRA modes, the sampler and seed mode are checked only against the int8 range.
  root.add_sampler(static_cast<SamplerType>(fit<std::int8_t>(config.sampler, "Sampler")));
  root.add_batch_count(fit<std::uint32_t>(config.batch_count, "BatchCount"));
  root.add_batch_size(fit<std::uint32_t>(config.batch_size, "BatchSize"));
  if (!refiner_model.IsNull()) root.add_refiner_model(refiner_model);
  add_float(fbb, config.refiner_start, schema_default::kRefinerStart, "RefinerStart",
            [&](float v) { root.add_refiner_start(v); });
  root.add_seed_mode(static_cast<::SeedMode>(fit<std::int8_t>(config.seed_mode, "SeedMode")));
  // A zero or negative frame count leaves the field out, so the reader gets the schema default; a
  // positive one is fitted to uint32.
  if (config.num_frames > 0) root.add_num_frames(fit<std::uint32_t>(config.num_frames, "NumFrames"));
  add_float(fbb, config.shift, schema_default::kShift, "Shift", [&](float v) { root.add_shift(v); });
  root.add_preserve_original_after_inpaint(config.preserve_original_after_inpaint);
  root.add_resolution_dependent_shift(config.resolution_dependent_shift);
  add_float(fbb, config.mask_blur, schema_default::kMaskBlur, "MaskBlur", [&](float v) { root.add_mask_blur(v); });
  add_float(fbb, config.sharpness, schema_default::kSharpness, "Sharpness", [&](float v) { root.add_sharpness(v); });
  root.add_tea_cache(config.tea_cache);
  // The threshold, start, end and skip fields are written only while tea_cache is on; otherwise
  // the reader sees their defaults.
  if (config.tea_cache) {
    add_float(fbb, config.tea_cache_threshold, schema_default::kTeaCacheThreshold, "TeaCacheThreshold",
              [&](float v) { root.add_tea_cache_threshold(v); });
    root.add_tea_cache_start(fit<std::int32_t>(config.tea_cache_start, "TeaCacheStart"));
    root.add_tea_cache_end(fit<std::int32_t>(config.tea_cache_end, "TeaCacheEnd"));
    root.add_tea_cache_max_skip_steps(fit<std::int32_t>(config.tea_cache_max_skip_steps, "TeaCacheMaxSkipSteps"));
  }
  root.add_causal_inference_enabled(config.causal_inference_enabled);
  root.add_causal_inference(fit<std::int32_t>(config.causal_inference, "CausalInference"));
  root.add_causal_inference_pad(fit<std::int32_t>(config.causal_inference_pad, "CausalInferencePad"));
  if (!face_restoration.IsNull()) root.add_face_restoration(face_restoration);
  if (!loras.IsNull()) root.add_loras(loras);
  root.add_cfg_zero_star(config.cfg_zero_star);

  // The optional fields that the record sets, in slot order.
  const GenerationConfig& c = config;
  // Each add_given writes its field only when the optional is set, and then forces it in even at
  // the default value.
  add_given(fbb, c.hires_fix, [&](bool v) { root.add_hires_fix(v); });
  add_given<std::uint16_t>(fbb, c.hires_fix_start_width, "HiresFixStartWidth",
                           [&](auto v) { root.add_hires_fix_start_width(v); });
  add_given<std::uint16_t>(fbb, c.hires_fix_start_height, "HiresFixStartHeight",
                           [&](auto v) { root.add_hires_fix_start_height(v); });
  add_given(fbb, c.hires_fix_strength, "HiresFixStrength", [&](float v) { root.add_hires_fix_strength(v); });
  if (!upscaler.IsNull()) root.add_upscaler(upscaler);
  add_given(fbb, c.image_guidance_scale, "ImageGuidanceScale", [&](float v) { root.add_image_guidance_scale(v); });
  add_given<std::uint32_t>(fbb, c.clip_skip, "ClipSkip", [&](auto v) { root.add_clip_skip(v); });
  add_given(fbb, c.clip_weight, "ClipWeight", [&](float v) { root.add_clip_weight(v); });
  add_given(fbb, c.negative_prompt_for_image_prior, [&](bool v) { root.add_negative_prompt_for_image_prior(v); });
  add_given<std::uint32_t>(fbb, c.image_prior_steps, "ImagePriorSteps", [&](auto v) { root.add_image_prior_steps(v); });
  add_given<std::uint32_t>(fbb, c.original_image_height, "OriginalImageHeight",
                           [&](auto v) { root.add_original_image_height(v); });
  add_given<std::uint32_t>(fbb, c.original_image_width, "OriginalImageWidth",
                           [&](auto v) { root.add_original_image_width(v); });
  add_given<std::int32_t>(fbb, c.crop_top, "CropTop", [&](auto v) { root.add_crop_top(v); });
  add_given<std::int32_t>(fbb, c.crop_left, "CropLeft", [&](auto v) { root.add_crop_left(v); });
  add_given<std::uint32_t>(fbb, c.target_image_height, "TargetImageHeight",
                           [&](auto v) { root.add_target_image_height(v); });
  add_given<std::uint32_t>(fbb, c.target_image_width, "TargetImageWidth",
                           [&](auto v) { root.add_target_image_width(v); });
  add_given(fbb, c.aesthetic_score, "AestheticScore", [&](float v) { root.add_aesthetic_score(v); });
  add_given(fbb, c.negative_aesthetic_score, "NegativeAestheticScore",
            [&](float v) { root.add_negative_aesthetic_score(v); });
  add_given(fbb, c.zero_negative_prompt, [&](bool v) { root.add_zero_negative_prompt(v); });
  add_given<std::uint32_t>(fbb, c.negative_original_image_height, "NegativeOriginalImageHeight",
                           [&](auto v) { root.add_negative_original_image_height(v); });
  add_given<std::uint32_t>(fbb, c.negative_original_image_width, "NegativeOriginalImageWidth",
                           [&](auto v) { root.add_negative_original_image_width(v); });
  add_given<std::uint32_t>(fbb, c.fps_id, "FpsId", [&](auto v) { root.add_fps_id(v); });
  add_given<std::uint32_t>(fbb, c.motion_bucket_id, "MotionBucketId", [&](auto v) { root.add_motion_bucket_id(v); });
  add_given(fbb, c.cond_aug, "CondAug", [&](float v) { root.add_cond_aug(v); });
  add_given(fbb, c.start_frame_cfg, "StartFrameCfg", [&](float v) { root.add_start_frame_cfg(v); });
  add_given<std::int32_t>(fbb, c.mask_blur_outset, "MaskBlurOutset", [&](auto v) { root.add_mask_blur_outset(v); });
  add_given<std::uint32_t>(fbb, c.stage_2_steps, "Stage2Steps", [&](auto v) { root.add_stage_2_steps(v); });
  add_given(fbb, c.stage_2_cfg, "Stage2Cfg", [&](float v) { root.add_stage_2_cfg(v); });
  add_given(fbb, c.stage_2_shift, "Stage2Shift", [&](float v) { root.add_stage_2_shift(v); });
  add_given(fbb, c.tiled_decoding, [&](bool v) { root.add_tiled_decoding(v); });
  add_given<std::uint16_t>(fbb, c.decoding_tile_width, "DecodingTileWidth",
                           [&](auto v) { root.add_decoding_tile_width(v); });
  add_given<std::uint16_t>(fbb, c.decoding_tile_height, "DecodingTileHeight",
                           [&](auto v) { root.add_decoding_tile_height(v); });
  add_given<std::uint16_t>(fbb, c.decoding_tile_overlap, "DecodingTileOverlap",
                           [&](auto v) { root.add_decoding_tile_overlap(v); });
  add_given(fbb, c.stochastic_sampling_gamma, "StochasticSamplingGamma",
            [&](float v) { root.add_stochastic_sampling_gamma(v); });
  add_given(fbb, c.tiled_diffusion, [&](bool v) { root.add_tiled_diffusion(v); });
  add_given<std::uint16_t>(fbb, c.diffusion_tile_width, "DiffusionTileWidth",
                           [&](auto v) { root.add_diffusion_tile_width(v); });
  add_given<std::uint16_t>(fbb, c.diffusion_tile_height, "DiffusionTileHeight",
                           [&](auto v) { root.add_diffusion_tile_height(v); });
  add_given<std::uint16_t>(fbb, c.diffusion_tile_overlap, "DiffusionTileOverlap",
                           [&](auto v) { root.add_diffusion_tile_overlap(v); });
  add_given<std::uint8_t>(fbb, c.upscaler_scale_factor, "UpscalerScaleFactor",
                          [&](auto v) { root.add_upscaler_scale_factor(v); });
  add_given(fbb, c.t5_text_encoder, [&](bool v) { root.add_t5_text_encoder(v); });
  add_given(fbb, c.separate_clip_l, [&](bool v) { root.add_separate_clip_l(v); });
  if (!clip_l_text.IsNull()) root.add_clip_l_text(clip_l_text);
  add_given(fbb, c.separate_open_clip_g, [&](bool v) { root.add_separate_open_clip_g(v); });
  if (!open_clip_g_text.IsNull()) root.add_open_clip_g_text(open_clip_g_text);
  add_given(fbb, c.speed_up_with_guidance_embed, [&](bool v) { root.add_speed_up_with_guidance_embed(v); });
  add_given(fbb, c.guidance_embed, "GuidanceEmbed", [&](float v) { root.add_guidance_embed(v); });
  add_given(fbb, c.separate_t5, [&](bool v) { root.add_separate_t5(v); });
  if (!t5_text.IsNull()) root.add_t5_text(t5_text);
  add_given<std::int32_t>(fbb, c.cfg_zero_init_steps, "CfgZeroInitSteps",
                          [&](auto v) { root.add_cfg_zero_init_steps(v); });
  // Writes the root offset so the buffer can be read from its start.
  FinishGenerationConfigurationBuffer(fbb, root.Finish());

  // The bytes live in the builder, which is destroyed on return, so they are copied;
  // GetBufferPointer and GetSize span the finished buffer.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace tempera
