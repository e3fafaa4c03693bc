/*
 * Flattens a tempera::GenerationConfig into a JSON object keyed by config field name, so tests
 * compare whole configs with one EXPECT_EQ and see every differing field. Fields the config always
 * has are always written. Optional ones are written only when set, so an unset one shows as a
 * missing member rather than a default. A NaN real is written as the text "nan": JSON has no NaN,
 * and NaN never equals itself, so two NaNs would otherwise compare unequal. LoRA entries become
 * objects with file, weight and mode.
 */
#include "support/config_fields.h"

#include <cmath>
#include <optional>
#include <type_traits>

namespace testing_support {

using Json = nlohmann::json;

namespace {

// Adds `key` when `value` is set.
template <typename T>
void optional(Json& out, const char* key, const std::optional<T>& value) {
  // An unset value adds nothing, which leaves the key absent rather than null.
  if (!value) return;
  // Only double can hold NaN, so only double takes the "nan" rule; other types are stored as they
  // are.
  if constexpr (std::is_same_v<T, double>) {
    out[key] = std::isnan(*value) ? Json("nan") : Json(*value);
  } else {
    out[key] = *value;
  }
}

}  // namespace

Json fields_of(const tempera::GenerationConfig& c) {
  auto real = [](double d) { return std::isnan(d) ? Json("nan") : Json(d); };
  Json loras = Json::array();
  // Entries keep their list order, and each weight follows the same NaN rule as the other reals.
  for (const auto& lora : c.loras)
    loras.push_back({{"file", lora.file}, {"weight", real(lora.weight)}, {"mode", lora.mode}});
  // nlohmann::json keeps object keys sorted, so the order written here has no effect on the result
  // or its comparisons. sampler and seed_mode are held as numeric codes rather than names, which
  // is why tests expect values such as 16.
  Json out = {
      {"model", c.model},
      {"refiner_model", c.refiner_model},
      {"start_width", c.start_width},
      {"start_height", c.start_height},
      {"seed", c.seed},
      {"steps", c.steps},
      {"guidance_scale", real(c.guidance_scale)},
      {"strength", real(c.strength)},
      {"shift", real(c.shift)},
      {"sampler", c.sampler},
      {"seed_mode", c.seed_mode},
      {"num_frames", c.num_frames},
      {"batch_count", c.batch_count},
      {"batch_size", c.batch_size},
      {"refiner_start", real(c.refiner_start)},
      {"preserve_original_after_inpaint", c.preserve_original_after_inpaint},
      {"tea_cache", c.tea_cache},
      {"tea_cache_threshold", real(c.tea_cache_threshold)},
      {"tea_cache_start", c.tea_cache_start},
      {"tea_cache_end", c.tea_cache_end},
      {"tea_cache_max_skip_steps", c.tea_cache_max_skip_steps},
      {"causal_inference_enabled", c.causal_inference_enabled},
      {"causal_inference", c.causal_inference},
      {"causal_inference_pad", c.causal_inference_pad},
      {"face_restoration", c.face_restoration},
      {"loras", loras},
      {"cfg_zero_star", c.cfg_zero_star},
      {"resolution_dependent_shift", c.resolution_dependent_shift},
      {"mask_blur", real(c.mask_blur)},
      {"sharpness", real(c.sharpness)},
  };
  // The optional fields follow, each present only when set; the strict tests tell them apart by
  // their absence from the default record.
  optional(out, "hires_fix", c.hires_fix);
  optional(out, "hires_fix_start_width", c.hires_fix_start_width);
  optional(out, "hires_fix_start_height", c.hires_fix_start_height);
  optional(out, "hires_fix_strength", c.hires_fix_strength);
  optional(out, "upscaler", c.upscaler);
  optional(out, "image_guidance_scale", c.image_guidance_scale);
  optional(out, "clip_skip", c.clip_skip);
  optional(out, "clip_weight", c.clip_weight);
  optional(out, "negative_prompt_for_image_prior", c.negative_prompt_for_image_prior);
  optional(out, "image_prior_steps", c.image_prior_steps);
  optional(out, "original_image_height", c.original_image_height);
  optional(out, "original_image_width", c.original_image_width);
  optional(out, "crop_top", c.crop_top);
  optional(out, "crop_left", c.crop_left);
  optional(out, "target_image_height", c.target_image_height);
  optional(out, "target_image_width", c.target_image_width);
  optional(out, "aesthetic_score", c.aesthetic_score);
  optional(out, "negative_aesthetic_score", c.negative_aesthetic_score);
  optional(out, "zero_negative_prompt", c.zero_negative_prompt);
  optional(out, "negative_original_image_height", c.negative_original_image_height);
  optional(out, "negative_original_image_width", c.negative_original_image_width);
  optional(out, "fps_id", c.fps_id);
  optional(out, "motion_bucket_id", c.motion_bucket_id);
  optional(out, "cond_aug", c.cond_aug);
  optional(out, "start_frame_cfg", c.start_frame_cfg);
  optional(out, "mask_blur_outset", c.mask_blur_outset);
  optional(out, "stage_2_steps", c.stage_2_steps);
  optional(out, "stage_2_cfg", c.stage_2_cfg);
  optional(out, "stage_2_shift", c.stage_2_shift);
  optional(out, "tiled_decoding", c.tiled_decoding);
  optional(out, "decoding_tile_width", c.decoding_tile_width);
  optional(out, "decoding_tile_height", c.decoding_tile_height);
  optional(out, "decoding_tile_overlap", c.decoding_tile_overlap);
  optional(out, "stochastic_sampling_gamma", c.stochastic_sampling_gamma);
  optional(out, "tiled_diffusion", c.tiled_diffusion);
  optional(out, "diffusion_tile_width", c.diffusion_tile_width);
  optional(out, "diffusion_tile_height", c.diffusion_tile_height);
  optional(out, "diffusion_tile_overlap", c.diffusion_tile_overlap);
  optional(out, "upscaler_scale_factor", c.upscaler_scale_factor);
  optional(out, "t5_text_encoder", c.t5_text_encoder);
  optional(out, "separate_clip_l", c.separate_clip_l);
  optional(out, "clip_l_text", c.clip_l_text);
  optional(out, "separate_open_clip_g", c.separate_open_clip_g);
  optional(out, "open_clip_g_text", c.open_clip_g_text);
  optional(out, "speed_up_with_guidance_embed", c.speed_up_with_guidance_embed);
  optional(out, "guidance_embed", c.guidance_embed);
  optional(out, "separate_t5", c.separate_t5);
  optional(out, "t5_text", c.t5_text);
  optional(out, "cfg_zero_init_steps", c.cfg_zero_init_steps);
  return out;
}

}  // namespace testing_support
