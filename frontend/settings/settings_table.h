// The keys of a "generate" request's "config" object, as one table: each key's
// name, conversion, default, integer range, the protocols that read it and
// the record field it fills. The mapping (settings_mapping.h), its strict
// name check and the self-description (settings_description.h) all read it.
#pragma once

#include <tempera/generation_config.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tp {

// How a key's value is converted; settings_mapping.h gives the rules.
enum class SettingType { integer, number, boolean, text, sampler, seed_mode, loras };

// The name a self-description gives the type: "integer", "number", "boolean",
// "text", "sampler", "seed_mode" or "loras".
std::string_view type_name(SettingType type);

// The protocols whose requests may give a key.
enum class SettingProtocols { both, only_2 };

// In place of a default: the key takes the record's own (GenerationConfig{}).
struct RecordDefault {};

// A key's default when the request leaves it out. The alternative matches
// the type: std::int64_t for integers and codes, double for numbers, bool for
// flags; texts and LoRA lists always take the record's (empty) default.
using SettingDefault = std::variant<RecordDefault, std::int64_t, double, bool>;

// The record field a key is stored in; integers and codes go to std::int64_t
// fields, numbers to double, flags to bool, texts to std::string, LoRA lists
// to the list. A key sent only when a request gives it goes to an optional
// field of the same type (the last four alternatives), which stays unset
// when the request leaves the key out.
using SettingField = std::variant<
    std::int64_t tempera::GenerationConfig::*, double tempera::GenerationConfig::*, bool tempera::GenerationConfig::*,
    std::string tempera::GenerationConfig::*, std::vector<tempera::LoRAConfig> tempera::GenerationConfig::*,
    std::optional<std::int64_t> tempera::GenerationConfig::*, std::optional<double> tempera::GenerationConfig::*,
    std::optional<bool> tempera::GenerationConfig::*, std::optional<std::string> tempera::GenerationConfig::*>;

// Whether a key's field is optional: the key is sent only when given.
constexpr bool sent_only_when_given(const SettingField& field) { return field.index() >= 5; }

struct Setting {
  std::string_view key;
  SettingType type;
  SettingField field;
  SettingDefault fallback;
  // Integer keys: the range of the field on the wire (the encoder refuses
  // values outside it; the mapping passes them on). 0 for the other types.
  std::int64_t min = 0;
  std::int64_t max = 0;
  SettingProtocols protocols = SettingProtocols::both;
  // A key that stands in for another: read only when the key named here is
  // absent, stored in that key's field, with that key's default.
  std::string_view stands_in_for = {};
  // What one unit of the value counts, for keys that count something other
  // than themselves ("64 pixels"); empty otherwise.
  std::string_view unit = {};
  // A key sent only when given (an optional field): the value the server
  // reads when it is absent, the schema's default of its wire field; null
  // for a text, which is then absent. Null for the other keys.
  SettingDefault (*wire_default)() = nullptr;
};

// Every key, in the order the mapping converts them and so reports the first
// value it refuses.
std::span<const Setting> setting_rows();

// The record that an empty "config" gives: the record's defaults with the
// table's own defaults stored over them. Both protocols start from it.
const tempera::GenerationConfig& front_end_defaults();

}  // namespace tp
