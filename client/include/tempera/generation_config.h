// The settings of one generation job: GenerationConfig with its LoRA entries,
// and the named integer codes for samplers, seed modes and LoRA modes.
//
// Records are plain values that the caller builds (designated initializers
// name any subset of fields; the rest keep the defaults below) and owns. The
// encoder (config_encoder.h) only reads them. Integer fields are 64 bits wide
// whatever their table field's type, so an out-of-range value reaches the
// encoder's range test unchanged; floating-point fields are stored as 32-bit
// floats.
//
// Threads: plain values; several threads may read one record at once, none
// while another writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tempera {

// Sampler codes, the numbers of the server's sampler enumeration. The
// `sampler` field takes any int8 value, named here or not.
struct Sampler {
  Sampler() = delete;
  static constexpr std::int64_t DPMPP2M_KARRAS = 0;
  static constexpr std::int64_t EULER_A = 1;
  static constexpr std::int64_t DDIM = 2;
  static constexpr std::int64_t PLMS = 3;
  static constexpr std::int64_t DPMPP_SDE_KARRAS = 4;
  static constexpr std::int64_t UNIPC = 5;
  static constexpr std::int64_t LCM = 6;
  static constexpr std::int64_t EULER_A_SUBSTEP = 7;
  static constexpr std::int64_t DPMPP_SDE_SUBSTEP = 8;
  static constexpr std::int64_t TCD = 9;
  static constexpr std::int64_t EULER_A_TRAILING = 10;
  static constexpr std::int64_t DPMPP_SDE_TRAILING = 11;
  static constexpr std::int64_t DPMPP2M_AYS = 12;
  static constexpr std::int64_t EULER_A_AYS = 13;
  static constexpr std::int64_t DPMPP_SDE_AYS = 14;
  static constexpr std::int64_t DPMPP2M_TRAILING = 15;
  static constexpr std::int64_t DDIM_TRAILING = 16;
  static constexpr std::int64_t UNIPC_TRAILING = 17;
  static constexpr std::int64_t UNIPC_AYS = 18;
};

// Seed mode codes: how the server turns the seed into noise.
struct SeedMode {
  SeedMode() = delete;
  static constexpr std::int64_t LEGACY = 0;
  static constexpr std::int64_t TORCH_CPU = 1;
  static constexpr std::int64_t SCALE_ALIKE = 2;
  static constexpr std::int64_t NVIDIA_GPU = 3;
};

// LoRA mode codes: the models a LoRA applies to, both, the main `model` only
// or the `refiner_model` only.
struct LoRAMode {
  LoRAMode() = delete;
  static constexpr std::int64_t ALL = 0;
  static constexpr std::int64_t BASE = 1;
  static constexpr std::int64_t REFINER = 2;
};

// One LoRA to apply. `file` is the LoRA file name as the server lists it and
// must be given; it is sent even when empty.
struct LoRAConfig {
  explicit LoRAConfig(std::string lora_file, double lora_weight = 1.0, std::int64_t lora_mode = LoRAMode::ALL)
      : file(std::move(lora_file)), weight(lora_weight), mode(lora_mode) {}

  std::string file;
  double weight;
  std::int64_t mode;  // a LoRAMode code; int8 range
};

// The settings record. `start_width` and `start_height` count units of 64
// pixels (8 means 512). Strings hold UTF-8; an empty `model`, `refiner_model`
// or `face_restoration` is not sent. The comment after an integer field gives
// the range that the encoder accepts for it. (The `= {}` initializers keep
// designated initializers that leave them out free of warnings.)
//
// The optional fields at the end are the rest of the server's settings, each
// named as the schema names its field: one that is set is sent (also at its
// schema default), one that is unset is not, and the server reads the
// schema's default, given after the range.
struct GenerationConfig {
  std::string model = {};
  std::string refiner_model = {};
  std::int64_t start_width = 8;   // uint16
  std::int64_t start_height = 8;  // uint16
  std::int64_t seed = 0;          // uint32
  std::int64_t steps = 4;         // uint32
  double guidance_scale = 1.0;
  double strength = 1.0;
  double shift = 1.0;
  std::int64_t sampler = Sampler::DDIM_TRAILING;   // int8
  std::int64_t seed_mode = SeedMode::SCALE_ALIKE;  // int8
  std::int64_t num_frames = 0;                     // uint32; 0 or below sends nothing (the server uses 14)
  std::int64_t batch_count = 1;                    // uint32
  std::int64_t batch_size = 1;                     // uint32
  double refiner_start = 0.7;
  bool preserve_original_after_inpaint = true;
  bool tea_cache = false;
  // The four tea-cache values are sent, and tested, only when tea_cache is on.
  double tea_cache_threshold = 0.15;
  std::int64_t tea_cache_start = 2;           // int32
  std::int64_t tea_cache_end = -1;            // int32
  std::int64_t tea_cache_max_skip_steps = 3;  // int32
  bool causal_inference_enabled = false;
  std::int64_t causal_inference = 3;      // int32
  std::int64_t causal_inference_pad = 0;  // int32
  std::string face_restoration = {};
  std::vector<LoRAConfig> loras = {};
  bool cfg_zero_star = false;
  bool resolution_dependent_shift = false;
  double mask_blur = 1.5;
  double sharpness = 0.0;

  // Sent only when set; the server's default follows the range.
  std::optional<bool> hires_fix = {};                               // false
  std::optional<std::int64_t> hires_fix_start_width = {};           // uint16; 0, units of 64 pixels
  std::optional<std::int64_t> hires_fix_start_height = {};          // uint16; 0, units of 64 pixels
  std::optional<double> hires_fix_strength = {};                    // 0.7
  std::optional<std::string> upscaler = {};                         // none; an upscaler file
  std::optional<double> image_guidance_scale = {};                  // 1.5
  std::optional<std::int64_t> clip_skip = {};                       // uint32; 1
  std::optional<double> clip_weight = {};                           // 1.0
  std::optional<bool> negative_prompt_for_image_prior = {};         // true
  std::optional<std::int64_t> image_prior_steps = {};               // uint32; 5
  std::optional<std::int64_t> original_image_height = {};           // uint32; 0
  std::optional<std::int64_t> original_image_width = {};            // uint32; 0
  std::optional<std::int64_t> crop_top = {};                        // int32; 0
  std::optional<std::int64_t> crop_left = {};                       // int32; 0
  std::optional<std::int64_t> target_image_height = {};             // uint32; 0
  std::optional<std::int64_t> target_image_width = {};              // uint32; 0
  std::optional<double> aesthetic_score = {};                       // 6.0
  std::optional<double> negative_aesthetic_score = {};              // 2.5
  std::optional<bool> zero_negative_prompt = {};                    // false
  std::optional<std::int64_t> negative_original_image_height = {};  // uint32; 0
  std::optional<std::int64_t> negative_original_image_width = {};   // uint32; 0
  std::optional<std::int64_t> fps_id = {};                          // uint32; 5
  std::optional<std::int64_t> motion_bucket_id = {};                // uint32; 127
  std::optional<double> cond_aug = {};                              // 0.02
  std::optional<double> start_frame_cfg = {};                       // 1.0
  std::optional<std::int64_t> mask_blur_outset = {};                // int32; 0
  std::optional<std::int64_t> stage_2_steps = {};                   // uint32; 10
  std::optional<double> stage_2_cfg = {};                           // 1.0
  std::optional<double> stage_2_shift = {};                         // 1.0
  std::optional<bool> tiled_decoding = {};                          // false
  std::optional<std::int64_t> decoding_tile_width = {};             // uint16; 10
  std::optional<std::int64_t> decoding_tile_height = {};            // uint16; 10
  std::optional<std::int64_t> decoding_tile_overlap = {};           // uint16; 2
  std::optional<double> stochastic_sampling_gamma = {};             // 0.3
  std::optional<bool> tiled_diffusion = {};                         // false
  std::optional<std::int64_t> diffusion_tile_width = {};            // uint16; 16
  std::optional<std::int64_t> diffusion_tile_height = {};           // uint16; 16
  std::optional<std::int64_t> diffusion_tile_overlap = {};          // uint16; 2
  std::optional<std::int64_t> upscaler_scale_factor = {};           // uint8; 0
  std::optional<bool> t5_text_encoder = {};                         // true
  std::optional<bool> separate_clip_l = {};                         // false
  std::optional<std::string> clip_l_text = {};                      // none
  std::optional<bool> separate_open_clip_g = {};                    // false
  std::optional<std::string> open_clip_g_text = {};                 // none
  std::optional<bool> speed_up_with_guidance_embed = {};            // true
  std::optional<double> guidance_embed = {};                        // 3.5
  std::optional<bool> separate_t5 = {};                             // false
  std::optional<std::string> t5_text = {};                          // none
  std::optional<std::int64_t> cfg_zero_init_steps = {};             // int32; 0
};

}  // namespace tempera
