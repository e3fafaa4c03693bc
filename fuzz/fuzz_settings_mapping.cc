// Arbitrary bytes read as JSON (texts that are no JSON are skipped) and mapped
// as a "config" object under both protocols' rules. Protocol 1 either returns
// a record whose fields it does not read keep their defaults (its optional
// fields unset), or throws
// SettingsError with a message about the config. Protocol 2 either returns a
// record that agrees with protocol 1's on every key both read, or throws
// SettingsError about the config or its unknown keys. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "settings/settings_mapping.h"
#include "settings/settings_table.h"

namespace {

using tempera::GenerationConfig;

void check_protocol_1_record(const GenerationConfig& out) {
  const GenerationConfig defaults;
  if (out.num_frames != defaults.num_frames || out.batch_count != defaults.batch_count ||
      out.batch_size != defaults.batch_size || out.refiner_start != defaults.refiner_start ||
      out.preserve_original_after_inpaint != defaults.preserve_original_after_inpaint ||
      out.causal_inference_pad != defaults.causal_inference_pad || !out.face_restoration.empty() ||
      !out.loras.empty()) {
    abort();
  }
  // Nor does it set a field that is sent only when given.
  for (const tp::Setting& setting : tp::setting_rows()) {
    const bool set = std::visit(
        [&](auto field) {
          using Field = std::remove_cvref_t<decltype(out.*field)>;
          if constexpr (requires(const Field& f) { f.has_value(); }) return (out.*field).has_value();
          return false;
        },
        setting.field);
    if (set) abort();
  }
}

// Equal field values; reals compared bit for bit (NaN included).
template <typename T>
bool same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) return std::memcmp(&a, &b, sizeof a) == 0;
  if constexpr (std::is_same_v<T, std::vector<tempera::LoRAConfig>>) return a.empty() && b.empty();
  if constexpr (!std::is_same_v<T, double> && !std::is_same_v<T, std::vector<tempera::LoRAConfig>>) return a == b;
}

bool agree_on_shared_keys(const GenerationConfig& one, const GenerationConfig& two) {
  for (const tp::Setting& setting : tp::setting_rows()) {
    if (setting.protocols != tp::SettingProtocols::both) continue;
    bool equal = std::visit([&](auto field) { return same(one.*field, two.*field); }, setting.field);
    if (!equal) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded()) return 0;
  std::optional<GenerationConfig> lenient;
  try {
    lenient = tp::_build_generation_config(config);
    check_protocol_1_record(*lenient);
  } catch (const tp::SettingsError& e) {
    if (!std::string_view(e.what()).starts_with("config ")) abort();
  }
  try {
    GenerationConfig strict = tp::_build_generation_config(config, tp::ConfigRules::protocol_2);
    // Whatever protocol 2 accepts, protocol 1 accepts alike.
    if (!lenient || !agree_on_shared_keys(*lenient, strict)) abort();
  } catch (const tp::UnknownConfigKeys& e) {
    if (!std::string_view(e.what()).starts_with("Unknown config key")) abort();
  } catch (const tp::SettingsError& e) {
    // A wrong value in the one grammar ("config.steps" must be ...), or an
    // unknown name in its own (config "sampler": unknown sampler name ...).
    const std::string_view text = e.what();
    if (!text.starts_with("\"config") && !text.starts_with("config \"")) abort();
  }
  return 0;
}
