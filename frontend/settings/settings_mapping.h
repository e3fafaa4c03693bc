// The "config" object of a "generate" request turned into the settings record
// of the client library.
#pragma once

#include <tempera/generation_config.h>

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "answer/failure.h"
#include "answer/failure_codes.h"

namespace tp {

// A "config" value that the mapping cannot convert ("invalid_setting", the
// key as its field). what() names the key and the value, e.g.
//   config "steps": cannot convert "30.5" to an integer
class SettingsError : public Failure {
 public:
  explicit SettingsError(std::string message, std::string field = {}, FailureCode code = FailureKind::invalid_setting,
                         Report report = Report::with_diagnostic)
      : Failure(code, std::move(message), std::move(field), report) {}
};

// A "config" object of protocol 2 naming keys (or members of a LoRA entry)
// that no table holds. what() names every one, each with the key it is likely
// meant to be (see text/name_suggestion.h):
//   Unknown config keys "step" (did you mean "steps"?), "loras[0].wieght" (did
//   you mean "loras[0].weight"?)
// Answered without a standard-error line; its field is the first key named
// ("config.step").
class UnknownConfigKeys : public SettingsError {
 public:
  UnknownConfigKeys(std::string message, std::string field)
      : SettingsError(std::move(message), std::move(field), FailureKind::invalid_setting, Report::answer_only) {}
};

// The rules by which the mapping reads a "config" object.
enum class ConfigRules {
  // The keys listed below; every other key is ignored, and a sampler or seed mode
  // name that is no name takes the front end's default.
  protocol_1,
  // Those keys and protocol 2's own; unknown keys and unknown names fail.
  protocol_2,
};

// Reads protocol 1's keys of `config` (exact names; every other key is ignored) and
// returns a record with all of them set, absent keys at the front end's own
// defaults: no model, start size 16 by 16, seed 0, 20 steps, guidance scale
// 7.0, sampler DDIM_TRAILING, seed mode SCALE_ALIKE, and the record's defaults
// for the rest. The fields not read here keep the record's defaults.
// The keys and their defaults are those of settings_table.h.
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

// As above under `rules`. With ConfigRules::protocol_2 the mapping first
// refuses, by UnknownConfigKeys, every key outside the table and every member
// of a "loras" entry other than "file", "weight" and "mode"; then it reads,
// after protocol 1's keys and in this order:
//   batch_size, batch_count, num_frames                        integer
//   refiner_start                                              real
//   preserve_original_after_inpaint                            flag
//   causal_inference_pad                                       integer
//   face_restoration                                           model
//   loras                                                      LoRA list
// each at the record's default when absent; then the rest of the schema's
// fields by their names (settings_table.h), each by its type's conversion
// into its optional field, left unset when absent (and, for a text, when
// false-y), so that only the keys given are sent. A sampler or seed mode text that
// is no name fails, naming the three nearest names:
//   config "sampler": unknown sampler name "euler ancestral" (nearest: ...)
// A value of the wrong form fails in the wrong-value grammar (answer/failure.h):
//   "config.steps" must be an integer, got "x"
//
//   LoRA list  a false-y value gives none; otherwise an array whose entries
//              are objects: "file" a text (required, not ""), "weight" a
//              real (default 1.0), "mode" "all", "base" or "refiner" in any
//              letter case or a number by the integer conversion (default
//              all). Failures name the entry: "config.loras[1].weight" ...
// Throws SettingsError for the values the protocol 1 mapping refuses, and for
// the failures above; its field is the key as written ("config.steps").
tempera::GenerationConfig _build_generation_config(const nlohmann::json& config, ConfigRules rules);

}  // namespace tp
