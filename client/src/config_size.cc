/*
 * Gives an upper bound on a settings record's encoded size from its strings and LoRA entries, and
 * throws ConfigRangeError when that bound passes a limit.
 */
#include "config_size.h"

#include <optional>
#include <string>

#include "tempera/error.h"

namespace tempera {

std::uint64_t config_size_bound(const GenerationConfig& config) {
  constexpr std::uint64_t kPerString = 8, kPerLoRA = 40, kRoot = 2048;
  std::uint64_t total = kRoot;
  // The three required strings count even when empty; the optional ones below count only when set.
  for (const std::string* s : {&config.model, &config.refiner_model, &config.face_restoration}) {
    total += s->size() + kPerString;
  }
  for (const std::optional<std::string>* s :
       {&config.upscaler, &config.clip_l_text, &config.open_clip_g_text, &config.t5_text}) {
    if (*s) total += (*s)->size() + kPerString;
  }
  for (const LoRAConfig& lora : config.loras) total += lora.file.size() + kPerString + kPerLoRA;
  return total;
}

void check_config_size(const GenerationConfig& config, std::uint64_t limit) {
  if (config_size_bound(config) > limit) {
    throw ConfigRangeError("configuration too large: its text needs more than the " + std::to_string(limit) +
                           " bytes that one FlatBuffer holds");
  }
}

}  // namespace tempera
