// The "config" object of a "generate" request turned into the settings record
// of the client library.
#pragma once

#include <tempera/generation_config.h>

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

namespace tp {

// A "config" object or one of its values that the mapping cannot convert.
// what() names the key and the value, e.g.
//   config "steps": cannot convert "30.5" to an integer
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads 22 keys of `config` (exact names; every other key is ignored) and
// returns a record with all of them set, absent keys at the front end's own
// defaults: no model, start size 16 by 16, seed 0, 20 steps, guidance scale
// 7.0, sampler DDIM_TRAILING, seed mode SCALE_ALIKE, and the record's defaults
// for the rest. The eight fields not read here keep the record's defaults.
//
// Keys, in the order of conversion, with their conversions:
//   model, refiner_model                                   model
//   start_width, start_height, seed, steps                 integer
//   guidance_scale (or, when absent, cfg_scale)            real
//   strength, shift                                        real
//   sampler, seed_mode                                     name or integer
//   tea_cache                                              flag
//   tea_cache_threshold                                    real
//   tea_cache_start, tea_cache_end,
//   tea_cache_max_skip_steps                               integer
//   cfg_zero_star, causal_inference_enabled                flag
//   causal_inference                                       integer
//   resolution_dependent_shift                             flag
//   mask_blur, sharpness                                   real
//
//   integer  an integer; a real truncated toward zero; true 1, false 0; a text
//            holding a decimal whole number (optional sign, white space around)
//   real     a number; true 1.0, false 0.0; a text holding a decimal real or
//            inf, infinity, nan in any letter case (optional sign)
//   flag     false for null, false, 0, "", [] and {}; true for anything else
//   model    a text unchanged; a false-y value gives no model ("")
//   name or integer: a text is a name, upper-cased with blanks turned into
//            underscores, and an unknown name gives DDIM_TRAILING or
//            SCALE_ALIKE; any other value takes the integer conversion,
//            unchecked against the names
// No field range is enforced: the encoder does that.
//
// Throws SettingsError for the first value in that order that its conversion
// refuses (null, an array or object, a text of another form, a non-finite
// number for an integer, a model that is neither text nor false-y) or whose
// whole number lies outside the range of std::int64_t. Also throws it when
// `config` is neither false-y (taken as empty) nor an object.
tempera::GenerationConfig _build_generation_config(const nlohmann::json& config);

}  // namespace tp
