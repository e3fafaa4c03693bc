#include "support/config_fields.h"

#include <cmath>

namespace testing_support {

using Json = nlohmann::json;

Json fields_of(const tempera::GenerationConfig& c) {
  auto real = [](double d) { return std::isnan(d) ? Json("nan") : Json(d); };
  Json loras = Json::array();
  for (const auto& lora : c.loras)
    loras.push_back({{"file", lora.file}, {"weight", real(lora.weight)}, {"mode", lora.mode}});
  return {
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
}

}  // namespace testing_support
