/*
 * Builds generation settings for two presets, a Qwen image edit and a two-stage Wan image-to-video
 * run with lightning LoRAs, and runs each through one shared helper. The helper calls the client's
 * generate with the input image path, saves the first image it gets back, and returns the whole
 * result either way.
 */
#include "tempera/presets.h"

#include <optional>

namespace tempera::presets {
namespace {

// Pixels to 64-pixel units, rounded toward negative infinity (C++ division
// truncates toward zero, which would turn -1 into 0).
std::int64_t pixels_to_units(std::int64_t pixels) {
  // Worked numbers: 100 gives 1, because the 36 leftover pixels are dropped; -65 gives -1 with
  // remainder -1, so the result becomes -2; -64 gives -1 with remainder 0, so it stays -1.
  std::int64_t units = pixels / 64;
  if (pixels % 64 < 0) --units;
  return units;
}

// Shared by both presets. Nothing is saved when the result holds no images, and the result is
// returned either way.
GenerationResult generate_and_save_first(TemperaClient& client, const GenerationConfig& config,
                                         std::string_view image_path, std::string_view prompt,
                                         std::string_view negative_prompt, std::string_view output_path) {
  GenerationResult result =
      client.generate(config, prompt, negative_prompt, std::optional<std::string_view>(image_path));
  if (!result.images.empty()) result.save(output_path, 0, true);
  return result;
}

}  // namespace
}  // namespace tempera::presets

namespace tempera {

GenerationConfig qwen_image_edit_config(double strength, std::int64_t steps, bool lightning) {
  GenerationConfig config;
  // With 4 or fewer steps, QWEN_IMAGE_LIGHTNING_4 is added; with 5 to 8 steps,
  // QWEN_IMAGE_LIGHTNING_8 is added. Above 8 steps no LoRA is added, yet guidance_scale still
  // follows `lightning`.
  if (lightning && steps <= 4) {
    config.loras.emplace_back(QWEN_IMAGE_LIGHTNING_4, 1.0);
  } else if (lightning && steps <= 8) {
    config.loras.emplace_back(QWEN_IMAGE_LIGHTNING_8, 1.0);
  }
  config.model = QWEN_IMAGE;
  config.refiner_model = QWEN_IMAGE;
  // These are in the same units that the Wan preset fills from pixels_to_units (64 pixels each),
  // so 8 by 16 means 512 by 1024 pixels.
  config.start_width = 8;
  config.start_height = 16;
  config.steps = steps;
  config.guidance_scale = lightning ? 1.0 : 3.5;
  config.strength = strength;
  config.shift = 3.0;
  config.sampler = Sampler::UNIPC_TRAILING;
  config.seed_mode = SeedMode::SCALE_ALIKE;
  config.refiner_start = 0.1;
  config.resolution_dependent_shift = false;
  return config;
}

GenerationConfig wan_i2v_lightning_config(std::int64_t width, std::int64_t height, std::int64_t num_frames,
                                          std::int64_t causal_inference, std::int64_t causal_inference_pad) {
  GenerationConfig config;
  config.model = WAN_HNE_I2V;
  config.refiner_model = WAN_LNE_I2V;
  // For example, 832 by 480 pixels becomes 13 by 7 units, because 480 / 64 = 7.5 rounds down.
  config.start_width = presets::pixels_to_units(width);
  config.start_height = presets::pixels_to_units(height);
  config.steps = 4;
  config.guidance_scale = 1.0;
  config.strength = 1.0;
  config.shift = 3.0;
  config.sampler = Sampler::DDIM_TRAILING;
  config.seed_mode = SeedMode::SCALE_ALIKE;
  config.num_frames = num_frames;
  config.refiner_start = 0.1;
  config.preserve_original_after_inpaint = true;
  // Zero or a negative count leaves causal inference off, but both numbers are still stored as
  // given.
  config.causal_inference_enabled = causal_inference > 0;
  config.causal_inference = causal_inference;
  config.causal_inference_pad = causal_inference_pad;
  // Each stage gets its own LoRA: BASE at weight 0.9 for the first model, REFINER at 0.8 for the
  // refiner.
  config.loras.emplace_back(WAN_HNE_LIGHTNING, 0.9, LoRAMode::BASE);
  config.loras.emplace_back(WAN_LNE_LIGHTNING, 0.8, LoRAMode::REFINER);
  return config;
}

GenerationResult edit_character_image(TemperaClient& client, std::string_view image_path, std::string_view prompt,
                                      std::string_view output_path, double strength, std::int64_t steps,
                                      std::string_view negative_prompt) {
  // Editing always turns lightning on, so the step count picks the LoRA.
  return presets::generate_and_save_first(client, qwen_image_edit_config(strength, steps, true), image_path, prompt,
                                          negative_prompt, output_path);
}

GenerationResult generate_video_clip(TemperaClient& client, std::string_view image_path, std::string_view prompt,
                                     std::string_view output_path, std::int64_t num_frames, std::int64_t width,
                                     std::int64_t height) {
  // No negative prompt is given, and the causal inference arguments are left at their defaults.
  return presets::generate_and_save_first(client, wan_i2v_lightning_config(width, height, num_frames), image_path,
                                          prompt, "", output_path);
}

}  // namespace tempera
