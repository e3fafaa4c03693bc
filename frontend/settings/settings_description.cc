/*
 * Builds the "describe" answer by walking the settings table once and turning each row's type,
 * default, range and unit into an ordered JSON object, then appending the three name lists.
 * Defaults come from front_end_defaults, except for fields sent only when given, whose default
 * comes from the row's wire_default.
 */
#include "settings/settings_description.h"

#include <type_traits>
#include <variant>

#include "settings/named_codes.h"
#include "settings/settings_table.h"

namespace tp {

nlohmann::ordered_json settings_description() {
  using OrderedJson = nlohmann::ordered_json;
  const tempera::GenerationConfig& defaults = front_end_defaults();
  // The value that `setting` takes when a request leaves it out.
  auto default_of = [&defaults](const Setting& setting) -> OrderedJson {
    // Such a field has no value worth reading in the defaults record, so the row's wire_default
    // supplies its description instead.
    if (sent_only_when_given(setting.field)) {
      if (!setting.wire_default) return "";  // a text: none
      return std::visit(
          [](const auto& value) -> OrderedJson {
            // A RecordDefault alternative is described as JSON null; any other alternative is
            // written as its own value.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, RecordDefault>) {
              return nullptr;
            } else {
              return value;
            }
          },
          setting.wire_default());
    }
    // The std::get index must match the row's field alternative for its type; a mismatch throws
    // std::bad_variant_access. Index 0, the integer member, also serves samplers and seed modes.
    switch (setting.type) {
      case SettingType::integer:
        return defaults.*std::get<0>(setting.field);
      case SettingType::number:
        return defaults.*std::get<1>(setting.field);
      case SettingType::boolean:
        return defaults.*std::get<2>(setting.field);
      case SettingType::text:
        return defaults.*std::get<3>(setting.field);
      case SettingType::sampler:
        // Sampler and seed mode defaults are described by name; a code with no name in its table
        // gives "".
        return name_of_code(defaults.*std::get<0>(setting.field), sampler_names());
      case SettingType::seed_mode:
        return name_of_code(defaults.*std::get<0>(setting.field), seed_mode_names());
      case SettingType::loras:
        return OrderedJson::array();  // a default list holds no LoRA
    }
    // Reached only for a type value outside the enumerators.
    return nullptr;
  };
  auto names_of = [](std::span<const NamedCode> names) {
    OrderedJson list = OrderedJson::array();
    for (const NamedCode& entry : names) list.push_back(entry.name);
    return list;
  };
  // The members of a "loras" entry.
  const tempera::LoRAConfig lora_defaults("");
  const OrderedJson lora_entry = OrderedJson::array(
      {{{"name", "file"}, {"type", "text"}, {"required", true}},
       {{"name", "weight"}, {"type", "number"}, {"default", lora_defaults.weight}},
       {{"name", "mode"}, {"type", "lora_mode"}, {"default", name_of_code(lora_defaults.mode, lora_mode_names())}}});

  OrderedJson config = OrderedJson::array();
  for (const Setting& setting : setting_rows()) {
    // "min" and "max" are added only for integer keys, so sampler and seed mode rows get none even
    // though their values are codes.
    OrderedJson entry = {{"key", setting.key}, {"type", type_name(setting.type)}, {"default", default_of(setting)}};
    if (setting.type == SettingType::integer) {
      entry["min"] = setting.min;
      entry["max"] = setting.max;
    }
    if (setting.key == "seed") entry["random"] = -1;  // protocol 2 draws a seed for -1
    if (!setting.unit.empty()) entry["unit"] = setting.unit;
    if (setting.type == SettingType::loras) entry["entry"] = lora_entry;
    config.push_back(std::move(entry));
  }
  // The four members are kept in this order because ordered_json preserves insertion order.
  return {{"config", std::move(config)},
          {"samplers", names_of(sampler_names())},
          {"seed_modes", names_of(seed_mode_names())},
          {"lora_modes", names_of(lora_mode_names())}};
}

}  // namespace tp
