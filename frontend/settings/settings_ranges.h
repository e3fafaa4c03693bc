// The check that the configuration encoding can hold every value of a
// settings record, failing in the words of the request.
#pragma once

#include <tempera/generation_config.h>

#include <nlohmann/json_fwd.hpp>

namespace tp {

// Encodes `settings` (read from `config`, the request's "config" object, or
// an empty object) as a remote call would, and throws SettingsError for a
// value the encoding cannot hold, naming the key as the request wrote it:
//   "config.seed" must be an integer from 0 to 4294967295, got -1
//   "config.cfg_scale" must be a number within the 32-bit float range, got 1e+39
// A record too large as a whole fails with the encoder's text and no field.
void check_settings_fit(const tempera::GenerationConfig& settings, const nlohmann::json& config);

}  // namespace tp
