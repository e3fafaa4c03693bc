// Ready-made settings for two model families, and a one-call workflow over
// each.
//
// Qwen Image edits a picture of a character so that the person stays
// recognisably the same while the prompt changes what the picture shows; a
// Lightning LoRA made for 4 or 8 steps lets the edit run in few steps. Wan 2.2
// turns a start frame into a short image-to-video clip with a main model and
// a refiner model, each with its own Lightning LoRA.
//
// The presets return plain GenerationConfig values, cannot fail and touch
// nothing outside. The workflows build a preset, run one generation through
// the caller's client (which connects on first use if it has not yet) and
// save the first image; they print the generation's progress lines and the
// save's confirmation on standard output.
//
// Threads: the presets may be called from any thread; a workflow uses the
// caller's client, which belongs to one thread (tempera_client.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "tempera/generation_config.h"
#include "tempera/generation_result.h"
#include "tempera/tempera_client.h"

namespace tempera {

// Model file names as the Tempera server knows them, sent unchanged as a
// model, refiner model or LoRA file. Whether the server holds a file is the
// server's matter: TemperaClient::files_exist asks. The ones no preset uses
// are offered for settings that callers build themselves.
inline constexpr const char* QWEN_IMAGE = "qwen_image_1.0_q6p.ckpt";
inline constexpr const char* QWEN_IMAGE_LIGHTNING_4 = "qwen_image_1.0_lightning_4_step_v2.0_lora_f16.ckpt";
inline constexpr const char* QWEN_IMAGE_LIGHTNING_8 = "qwen_image_1.0_lightning_8_step_v2.0_lora_f16.ckpt";
inline constexpr const char* QWEN_IMAGE_VAE = "qwen_image_vae_f16.ckpt";
inline constexpr const char* WAN_HNE_I2V = "wan_v2.2_a14b_hne_i2v_q6p_svd.ckpt";
inline constexpr const char* WAN_LNE_I2V = "wan_v2.2_a14b_lne_i2v_q6p_svd.ckpt";
inline constexpr const char* WAN_HNE_LIGHTNING = "wan_v2.2_a14b_hne_i2v_lightning_v1.0_lora_f16.ckpt";
inline constexpr const char* WAN_LNE_LIGHTNING = "wan_v2.2_a14b_lne_i2v_lightning_v1.0_lora_f16.ckpt";
inline constexpr const char* WAN_5B_TI2V = "wan_v2.2_5b_ti2v_q8p.ckpt";
inline constexpr const char* WAN_VACE_1_3B = "wan_v2.1_1.3b_vace_480p_f16.ckpt";
inline constexpr const char* RESTOREFORMER = "restoreformer_v1.0_f16.ckpt";

inline constexpr const char* kDefaultEditNegativePrompt = "different person, changed face, different features";

// Character edit with Qwen Image as model and refiner, at 512 x 1024 pixels
// (start_width 8, start_height 16), shift 3.0, sampler UNIPC_TRAILING, seed
// mode SCALE_ALIKE, refiner start 0.1, no resolution-dependent shift.
// With `lightning`, the guidance scale is 1.0 and the LoRA is
// QWEN_IMAGE_LIGHTNING_4 for at most 4 steps, QWEN_IMAGE_LIGHTNING_8 for at
// most 8 and none above (weight 1.0, mode ALL); without it the guidance scale
// is 3.5 and there is no LoRA. Every other field keeps its default.
GenerationConfig qwen_image_edit_config(double strength = 0.8, std::int64_t steps = 4, bool lightning = true);

// Image-to-video with WAN_HNE_I2V as model and WAN_LNE_I2V as refiner, each
// with its Lightning LoRA (WAN_HNE_LIGHTNING weight 0.9 mode BASE, then
// WAN_LNE_LIGHTNING weight 0.8 mode REFINER); 4 steps, guidance scale 1.0,
// strength 1.0, shift 3.0, sampler DDIM_TRAILING, seed mode SCALE_ALIKE,
// refiner start 0.1, original preserved after inpainting. `width` and
// `height` are pixels and become 64-pixel units rounded toward negative
// infinity (840 gives 13, 63 gives 0, -1 gives -1, which the encoding later
// rejects). Causal inference is enabled exactly when `causal_inference` is
// above 0; both causal values are stored as given.
GenerationConfig wan_i2v_lightning_config(std::int64_t width = 832, std::int64_t height = 448,
                                          std::int64_t num_frames = 33, std::int64_t causal_inference = 17,
                                          std::int64_t causal_inference_pad = 5);

// Edits the picture at `image_path` (empty for none) as `prompt` says with
// qwen_image_edit_config(strength, steps) and Lightning on, then saves the
// first image, if any, to `output_path` (see GenerationResult::save). Returns
// the whole result, also when it holds no image. Throws whatever the
// generation call or the save throws (tempera/tempera_client.h,
// tempera/generation_result.h); nothing is caught.
GenerationResult edit_character_image(TemperaClient& client, std::string_view image_path, std::string_view prompt,
                                      std::string_view output_path, double strength = 0.8, std::int64_t steps = 4,
                                      std::string_view negative_prompt = kDefaultEditNegativePrompt);

// Animates the start frame at `image_path` (empty for none) as `prompt` says
// with wan_i2v_lightning_config(width, height, num_frames) and no negative
// prompt, then saves the first image, if any, to `output_path`. The other
// frames stay in the returned result; its save_all writes them all. Throws as
// edit_character_image does.
GenerationResult generate_video_clip(TemperaClient& client, std::string_view image_path, std::string_view prompt,
                                     std::string_view output_path, std::int64_t num_frames = 33,
                                     std::int64_t width = 832, std::int64_t height = 448);

}  // namespace tempera
