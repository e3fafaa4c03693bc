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
// Conversions, applied in the record's field order:
//   integer  an integer; a real truncated toward zero; true 1, false 0; a text
//            holding a decimal whole number (optional sign, white space around)
//   real     a number; true 1.0, false 0.0; a text holding a decimal real or
//            inf, infinity, nan in any letter case (optional sign)
//   flag     false for null, false, 0, "", [] and {}; true for anything else
//   model    a text unchanged; a false-y value gives no model ("")
// "sampler" and "seed_mode" take a text as a name (upper-cased, blanks turned
// into underscores) and give DDIM_TRAILING or SCALE_ALIKE for an unknown name;
// any other value takes the integer conversion, unchecked against the names.
// "guidance_scale" is read whenever present, "cfg_scale" only in its absence.
// No field range is enforced: the encoder does that.
//
// Throws SettingsError, for the first value in field order that fails, when
// its conversion refuses it (null, an array or object, a text of another form,
// a non-finite number for an integer, a model that is neither text nor
// false-y) or when an integer lies outside the range of std::int64_t. Also
// throws it when `config` is neither false-y (taken as empty) nor an object.
tempera::GenerationConfig _build_generation_config(const nlohmann::json& config);

}  // namespace tp
