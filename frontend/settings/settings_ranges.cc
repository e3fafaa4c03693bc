/*
 * Turns a range failure of the configuration encoder into a SettingsError worded as the request
 * wrote it. check_settings_fit runs the encoder on the finished record. When it throws
 * ConfigRangeError, the encoder's field name ("StartWidth", "Loras[1].Weight") is mapped back to
 * the request key. The value given there is looked up in `config`, and the expected form comes
 * from the table row's type and range. A failure whose field matches no LoRA member and no table
 * row keeps the encoder's text and carries no field.
 */
#include "settings/settings_ranges.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "answer/failure.h"
#include "settings/settings_mapping.h"
#include "settings/settings_table.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"

namespace tp::settings_ranges {
namespace {

// "start_width" as the encoder names its field: "StartWidth".
std::string wire_name(std::string_view key) {
  // Each underscore is dropped and the character after it is upper-cased, as is the first one. So
  // "stage_2_steps" gives "Stage2Steps", because toupper leaves a digit unchanged.
  std::string name;
  bool upper = true;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// A LoRA entry's field as the encoder names it ("Loras[1].Weight") in the
// request's words ("loras[1].weight"): each part starts in lower case.
std::string lora_key(std::string_view wire) {
  std::string key(wire);
  // Only the first character and the one after the first dot are lowered; the index between the
  // brackets is left as it is.
  key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  if (auto dot = key.find('.'); dot != std::string::npos && dot + 1 < key.size()) {
    key[dot + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[dot + 1])));
  }
  return key;
}

// Only integers use `min` and `max`. Every type other than integer, sampler and seed mode gets the
// float-range wording.
std::string expected_of(SettingType type, std::int64_t min, std::int64_t max) {
  switch (type) {
    case SettingType::integer:
      return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    case SettingType::sampler:
    case SettingType::seed_mode:
      return "a name or an integer from -128 to 127";
    default:
      return "a number within the 32-bit float range";
  }
}

// The value the request gave at `key` ("loras[1].weight" included), or null.
nlohmann::json value_at(const nlohmann::json& config, const std::string& key) {
  if (!config.is_object()) return nullptr;
  if (key.starts_with("loras[")) {
    // stoul reads the digits after "loras[" and stops at the closing bracket, so "loras[12].file"
    // gives index 12 and member "file".
    std::size_t index = std::stoul(key.substr(6));
    std::string member = key.substr(key.find('.') + 1);
    const auto loras = config.find("loras");
    // A missing list, a non-array or an index past the end gives null rather than throwing.
    if (loras == config.end() || !loras->is_array() || index >= loras->size()) return nullptr;
    const auto& entry = (*loras)[index];
    auto value = entry.find(member);
    return value == entry.end() ? nlohmann::json(nullptr) : *value;
  }
  auto value = config.find(key);
  return value == config.end() ? nlohmann::json(nullptr) : *value;
}

[[noreturn]] void refuse(const nlohmann::json& config, const std::string& key, const std::string& expected) {
  throw SettingsError(wrong_value_text(config_field(key), expected, value_at(config, key)), config_field(key));
}

}  // namespace
}  // namespace tp::settings_ranges

namespace tp {

void check_settings_fit(const tempera::GenerationConfig& settings, const nlohmann::json& config) {
  try {
    // Only ConfigRangeError is caught; any other exception from the encoder passes through
    // unchanged.
    tempera::build_config_flatbuffer(settings);
  } catch (const tempera::ConfigRangeError& e) {
    const std::string& wire = e.field();
    if (wire.starts_with("Loras[")) {
      std::string key = settings_ranges::lora_key(wire);
      bool mode = key.ends_with(".mode");
      settings_ranges::refuse(
          config, key, mode ? "a name or an integer from -128 to 127" : "a number within the 32-bit float range");
    }
    for (const Setting& setting : setting_rows()) {
      if (!setting.stands_in_for.empty() || settings_ranges::wire_name(setting.key) != wire) continue;
      std::string key(setting.key);
      // A key standing in for this one, given in its place.
      for (const Setting& other : setting_rows()) {
        // Given {"cfg_scale": 1e39} and no guidance_scale, the key becomes cfg_scale, so the
        // failure names the key the value actually came from.
        if (other.stands_in_for == setting.key && config.is_object() && !config.contains(setting.key) &&
            config.contains(other.key)) {
          key = other.key;
        }
      }
      settings_ranges::refuse(config, key, settings_ranges::expected_of(setting.type, setting.min, setting.max));
    }
    // Reached when the wire name matches no row, such as a failure of the record's total size.
    throw SettingsError(e.what());
  }
}

}  // namespace tp
