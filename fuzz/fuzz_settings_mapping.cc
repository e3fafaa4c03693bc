// Arbitrary bytes read as JSON (texts that are no JSON are skipped) and mapped
// as a "config" object: the mapping either returns a record whose fields it
// does not read keep their defaults, or throws SettingsError with a message
// about the config. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "settings_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded()) return 0;
  try {
    tempera::GenerationConfig out = tp::_build_generation_config(config);
    const tempera::GenerationConfig defaults;
    if (out.num_frames != defaults.num_frames || out.batch_count != defaults.batch_count ||
        out.batch_size != defaults.batch_size || out.refiner_start != defaults.refiner_start ||
        out.preserve_original_after_inpaint != defaults.preserve_original_after_inpaint ||
        out.causal_inference_pad != defaults.causal_inference_pad || !out.face_restoration.empty() ||
        !out.loras.empty()) {
      abort();
    }
  } catch (const tp::SettingsError& e) {
    if (!std::string_view(e.what()).starts_with("config ")) abort();
  }
  return 0;
}
