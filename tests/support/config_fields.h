// A generation config as JSON, for comparing whole configs in tests.
#pragma once

#include <nlohmann/json.hpp>

#include "tempera/generation_config.h"

namespace testing_support {

// Every field of `config` by name (the names of the config keys), LoRA
// entries in full; an optional field only when it is set. NaN shows as the text
// "nan" (NaN never compares equal).
nlohmann::json fields_of(const tempera::GenerationConfig& config);

}  // namespace testing_support
