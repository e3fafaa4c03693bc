/*
 * Turns a request's "config" object into a tempera::GenerationConfig. It starts from
 * front_end_defaults and, for each table row the protocol reads, converts the value under the
 * row's key by the row's type. Protocol 2 first refuses unknown keys and unknown LoRA members,
 * reads every row, and words errors in the shared wrong-value grammar. Protocol 1 reads only rows
 * marked for both protocols, lets unknown sampler and seed mode names fall back to the default,
 * and keeps its own messages. Each refusal throws SettingsError naming the config field.
 */
#include "settings/settings_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "settings/named_codes.h"
#include "settings/settings_table.h"
#include "tempera_internal/quoted_text.h"
#include "text/json_members.h"
#include "text/name_suggestion.h"
#include "text/number_text.h"
#include "text/unicode_text.h"
#include "text/value_text.h"

namespace tp::settings_mapping {
namespace {

using Json = nlohmann::json;

// This is a compact dump whose handler replaces invalid UTF-8 instead of throwing, so quoting a
// request text in a message cannot fail on bad bytes.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A value that the conversion to `what` refuses; `why` adds the reason, if
// any. Protocol 1 words it as it always has, protocol 2 in the one grammar of
// wrong values.
[[noreturn]] void fail(ConfigRules rules, std::string_view key, const Json& value, std::string_view what,
                       std::string_view why = {}) {
  // For example, what "an integer" with why kOutOfRange gives the expected text "an integer within
  // the signed 64-bit range".
  if (rules == ConfigRules::protocol_2) {
    std::string expected(what);
    if (!why.empty()) expected += " within " + std::string(why);
    throw SettingsError(wrong_value_text(config_field(key), expected, value), config_field(key));
  }
  // Protocol 1 example: config "steps": cannot convert <value> to an integer: outside the signed
  // 64-bit range.
  std::string message =
      "config \"" + std::string(key) + "\": cannot convert " + describe_value(value) + " to " + std::string(what);
  if (!why.empty()) message += ": outside " + std::string(why);
  throw SettingsError(message, config_field(key));
}

// A value whose form is wrong: protocol 1 says `old_words` after the key,
// protocol 2 that the value must be `expected`.
[[noreturn]] void refuse_form(ConfigRules rules, std::string_view key, const Json& value, std::string_view expected,
                              const std::string& old_words) {
  if (rules == ConfigRules::protocol_2) {
    throw SettingsError(wrong_value_text(config_field(key), expected, value), config_field(key));
  }
  throw SettingsError("config \"" + std::string(key) + "\": " + old_words, config_field(key));
}

constexpr std::string_view kOutOfRange = "the signed 64-bit range";

// Accepts integers, reals that truncate_to_int64 accepts, booleans as 1 or 0, and texts that
// parse_whole_number accepts; null, arrays and objects fail. Every fail call throws, so no case
// falls through.
std::int64_t to_integer(ConfigRules rules, std::string_view key, const Json& value) {
  constexpr std::string_view kInteger = "an integer";
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // An unsigned value above INT64_MAX, such as 9223372036854775808, has no int64 form and
      // fails with the range reason.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(rules, key, value, kInteger, kOutOfRange);
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // NaN and the infinities fail without the range reason; a finite real that truncate_to_int64
      // rejects fails with it.
      if (!std::isfinite(d)) fail(rules, key, value, kInteger);
      if (auto whole = truncate_to_int64(d)) return *whole;
      fail(rules, key, value, kInteger, kOutOfRange);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      // A whole-number text outside int64 gets the range reason; any other text gets no reason.
      if (auto number = parse_whole_number(value.get_ref<const std::string&>())) {
        if (number->in_range) return number->value;
        fail(rules, key, value, kInteger, kOutOfRange);
      }
      fail(rules, key, value, kInteger);
    default:
      fail(rules, key, value, kInteger);
  }
}

// Every JSON number converts (unsigned values above 2^53 lose precision in the double), booleans
// give 1.0 or 0.0, and texts go through parse_real_number; anything else fails.
double to_real(ConfigRules rules, std::string_view key, const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string:
      if (auto number = parse_real_number(value.get_ref<const std::string&>())) return *number;
      fail(rules, key, value, "a real number");
    default:
      fail(rules, key, value, "a real number");
  }
}

// A sampler, seed mode or LoRA mode: a text is a name (code_of_name), and a
// text that is no name gives `fallback`, or fails when there is none; any
// other value takes the integer conversion, unchecked against the names.
std::int64_t to_code(ConfigRules rules, std::string_view key, const Json& value, std::span<const NamedCode> names,
                     std::string_view what, std::optional<std::int64_t> fallback) {
  // Non-texts such as 3 or 3.9 go through to_integer, so a code with no name, such as 99, passes
  // here.
  if (!value.is_string()) return to_integer(rules, key, value);
  const auto& text = value.get_ref<const std::string&>();
  if (auto code = code_of_name(text, names)) return *code;
  // Protocol 1 passes the default code as fallback, so there an unknown name keeps the default;
  // protocol 2 and LoRA modes pass none.
  if (fallback) return *fallback;
  // Worded the same under both protocols, with up to three nearest names quoted as JSON: unknown
  // sampler name "eulr" (nearest: "...", "...", "...").
  std::string message = "config \"" + std::string(key) + "\": unknown " + std::string(what) + " name " +
                        describe_value(value) + " (nearest:";
  std::string_view separator = " ";
  for (std::string_view name : nearest_names(text, names)) {
    message += std::string(separator) + json_text(Json(name));
    separator = ", ";
  }
  throw SettingsError(message + ")", config_field(key));
}

// Anything but a text or a false-y value is refused here rather than carried
// into the record for the encoder to refuse later: no model file can have such
// a name, and nothing has been prepared yet.
std::string to_model(ConfigRules rules, std::string_view key, const Json& value) {
  // A false-y value gives an empty name, which store treats as no model.
  if (is_falsy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  constexpr std::string_view kModel = "a model file name (a text)";
  refuse_form(rules, key, value, kModel, "expected " + std::string(kModel) + ", got " + describe_value(value));
}

// The only members a LoRA entry may carry; under protocol 2, check_names refuses any other.
constexpr std::string_view kLoRAMembers[] = {"file", "weight", "mode"};

// "loras[2]", or with a member "loras[2].weight".
std::string lora_key(std::size_t index, std::string_view member = {}) {
  std::string key = "loras[" + std::to_string(index) + "]";
  if (!member.empty()) key += "." + std::string(member);
  return key;
}

// An entry must be an object with a text "file"; "weight" and "mode" are optional and otherwise
// keep LoRAConfig's defaults. Keys in messages carry the index, e.g. loras[2].weight.
tempera::LoRAConfig to_lora(ConfigRules rules, std::size_t index, const Json& entry) {
  const std::string key = lora_key(index);
  if (!entry.is_object()) {
    constexpr std::string_view kEntry = "a LoRA entry (an object with a \"file\")";
    refuse_form(rules, key, entry, kEntry, "expected " + std::string(kEntry) + ", got " + describe_value(entry));
  }
  // A nullptr from present_member is reported as a missing file.
  const Json* file = present_member(entry, "file");
  if (file == nullptr) {
    const std::string file_key = lora_key(index, "file");
    // Protocol 2 names the member's own field and protocol 1 the entry's key; both report
    // loras[i].file as the field.
    if (rules == ConfigRules::protocol_2) {
      throw SettingsError("\"" + config_field(file_key) + "\" is missing (the LoRA file name, a text)",
                          config_field(file_key));
    }
    throw SettingsError("config \"" + key + "\": \"file\" is missing (the LoRA file name, a text)",
                        config_field(file_key));
  }
  if (!file->is_string()) {
    constexpr std::string_view kFile = "a LoRA file name (a text)";
    refuse_form(rules, lora_key(index, "file"), *file, kFile,
                "expected " + std::string(kFile) + ", got " + describe_value(*file));
  }
  tempera::LoRAConfig lora(file->get<std::string>());
  // Weight and mode use find rather than present_member, so a null weight reaches to_real and
  // fails there.
  if (auto weight = entry.find("weight"); weight != entry.end())
    lora.weight = to_real(rules, lora_key(index, "weight"), *weight);
  if (auto mode = entry.find("mode"); mode != entry.end()) {
    lora.mode = to_code(rules, lora_key(index, "mode"), *mode, lora_mode_names(), "LoRA mode", std::nullopt);
  }
  return lora;
}

// A false-y value is no LoRA.
std::vector<tempera::LoRAConfig> to_loras(ConfigRules rules, std::string_view key, const Json& value) {
  // A value that is not false-y and not an array is refused as a whole.
  if (is_falsy(value)) return {};
  if (!value.is_array()) {
    constexpr std::string_view kList = "an array of LoRA entries";
    refuse_form(rules, key, value, kList, "expected " + std::string(kList) + ", got " + describe_value(value));
  }
  std::vector<tempera::LoRAConfig> loras;
  loras.reserve(value.size());
  // Entries convert in order and the first bad one throws, so its index is the one reported.
  for (std::size_t i = 0; i < value.size(); ++i) loras.push_back(to_lora(rules, i, value[i]));
  return loras;
}

// A linear search of the table; nullptr means the key is unknown.
const Setting* find_setting(std::string_view key) {
  for (const Setting& setting : setting_rows()) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

const std::vector<std::string_view>& setting_keys() {
  // Built once, on the first call, and kept for the program's life; the views point at the rows'
  // own keys and serve as suggest_name candidates.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> all;
    for (const Setting& setting : setting_rows()) all.push_back(setting.key);
    return all;
  }();
  return keys;
}

// Every key of `config` that the table lacks, then every member of a LoRA
// entry (an object in a "loras" array) that is none of kLoRAMembers.
void check_names(const Json& config) {
  // Unknown top-level keys are collected first, then LoRA members keyed as loras[i].member, with
  // any suggestion also written as a full key, e.g. loras[0].weight.
  std::vector<UnknownName> unknown;
  for (const auto& item : config.items()) {
    if (find_setting(item.key()) != nullptr) continue;
    auto suggestion = suggest_name(item.key(), setting_keys());
    unknown.push_back({item.key(), suggestion ? std::optional<std::string>(*suggestion) : std::nullopt});
  }
  auto loras = config.find("loras");
  if (loras != config.end() && loras->is_array()) {
    for (std::size_t i = 0; i < loras->size(); ++i) {
      // A non-object entry is skipped here; to_lora refuses it when the "loras" row is stored.
      if (!(*loras)[i].is_object()) continue;
      for (const auto& item : (*loras)[i].items()) {
        if (std::find(std::begin(kLoRAMembers), std::end(kLoRAMembers), item.key()) != std::end(kLoRAMembers)) continue;
        auto suggestion = suggest_name(item.key(), kLoRAMembers);
        unknown.push_back(
            {lora_key(i, item.key()), suggestion ? std::optional(lora_key(i, *suggestion)) : std::nullopt});
      }
    }
  }
  // One throw names every unknown key; its field is the first one collected.
  if (!unknown.empty()) {
    throw UnknownConfigKeys(unknown_names_message("config key", unknown), config_field(unknown.front().name));
  }
}

// Protocol 2 reads every row; protocol 1 reads only rows marked for both protocols.
bool reads(const Setting& setting, ConfigRules rules) {
  return setting.protocols == SettingProtocols::both || rules == ConfigRules::protocol_2;
}

// Stores `value` in the field of `setting`, plain or optional.
template <typename T>
void assign(tempera::GenerationConfig& out, const SettingField& field, T value) {
  // Assigns only when the member's type is T or std::optional<T>; for any other alternative
  // nothing is stored.
  std::visit(
      [&](auto member) {
        using Field = std::remove_reference_t<decltype(out.*member)>;
        if constexpr (std::is_same_v<Field, T> || std::is_same_v<Field, std::optional<T>>) out.*member = value;
      },
      field);
}

void store(tempera::GenerationConfig& out, const Setting& setting, const Json& value, ConfigRules rules) {
  // Under protocol 1, an unknown sampler or seed mode name takes the front-end default instead of
  // failing.
  auto lenient_fallback = [&](std::int64_t tempera::GenerationConfig::*field) -> std::optional<std::int64_t> {
    if (rules == ConfigRules::protocol_2) return std::nullopt;
    return front_end_defaults().*field;
  };
  const std::string_view key = setting.key;
  switch (setting.type) {
    case SettingType::integer:
      assign(out, setting.field, to_integer(rules, key, value));
      break;
    case SettingType::number:
      assign(out, setting.field, to_real(rules, key, value));
      break;
    case SettingType::boolean:
      // A boolean accepts any value: everything that is not false-y counts as true.
      assign(out, setting.field, !is_falsy(value));
      break;
    case SettingType::text:
      if (sent_only_when_given(setting.field)) {
        // A false-y value gives none: the key is not sent.
        std::string text = to_model(rules, key, value);
        // An empty text leaves the optional member at alternative 8 unset, so the key stays
        // unsent.
        if (!text.empty()) out.*std::get<8>(setting.field) = std::move(text);
      } else {
        // A plain text field takes the empty string for a false-y value.
        out.*std::get<3>(setting.field) = to_model(rules, key, value);
      }
      break;
    case SettingType::sampler:
    case SettingType::seed_mode: {
      // Samplers and seed modes share alternative 0, the int64 member, which also provides the
      // protocol-1 fallback.
      auto field = std::get<0>(setting.field);
      bool sampler = setting.type == SettingType::sampler;
      out.*field = to_code(rules, key, value, sampler ? sampler_names() : seed_mode_names(),
                           sampler ? "sampler" : "seed mode", lenient_fallback(field));
      break;
    }
    case SettingType::loras:
      // The converted list replaces the default list entirely.
      out.*std::get<4>(setting.field) = to_loras(rules, key, value);
      break;
  }
}

}  // namespace
}  // namespace tp::settings_mapping

namespace tp {

tempera::GenerationConfig _build_generation_config(const nlohmann::json& config) {
  // Without explicit rules, protocol 1 applies.
  return _build_generation_config(config, ConfigRules::protocol_1);
}

tempera::GenerationConfig _build_generation_config(const nlohmann::json& config, ConfigRules rules) {
  // This empty object stands in for a false-y config, so such a config yields the defaults, and
  // check_names finds nothing in it.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // A false-y config counts as empty; any other non-object is an invalid_request failure rather
  // than a settings failure.
  if (!is_falsy(config) && !config.is_object()) {
    if (rules == ConfigRules::protocol_2) {
      throw SettingsError(wrong_value_text("config", "an object", config), "config", FailureKind::invalid_request);
    }
    throw SettingsError("config must be an object, got " + describe_value(config), "config",
                        FailureKind::invalid_request);
  }
  const nlohmann::json& object = config.is_object() ? config : kEmpty;
  // Names are checked before any value, so an unknown key is reported even when a known key's
  // value is also wrong.
  if (rules == ConfigRules::protocol_2) settings_mapping::check_names(object);

  // Every key the object lacks keeps its front-end default.
  tempera::GenerationConfig out = front_end_defaults();
  // Rows are stored in table order, so the first failing row in that order is the one reported.
  for (const Setting& setting : setting_rows()) {
    if (!settings_mapping::reads(setting, rules)) continue;
    auto value = object.find(setting.key);
    if (value == object.end()) continue;
    // A row is skipped when the key it stands in for is also present, so that other key's value
    // wins.
    if (!setting.stands_in_for.empty() && object.find(setting.stands_in_for) != object.end()) continue;
    settings_mapping::store(out, setting, *value, rules);
  }
  return out;
}

}  // namespace tp
