#include "settings/settings_table.h"

#include <limits>
#include <type_traits>

#include "config_generated.h"

namespace tp::settings_table {
namespace {

using G = tempera::GenerationConfig;
using tempera::Sampler;
using tempera::SeedMode;

struct Range {
  std::int64_t min, max;
};

// The range of a configuration table field, from the type its generated
// reader returns.
template <typename T>
constexpr Range wire_range(T (GenerationConfiguration::*)() const) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
  return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

constexpr SettingProtocols kBoth = SettingProtocols::both;
constexpr SettingProtocols kOnly2 = SettingProtocols::only_2;

constexpr Setting integer(std::string_view key, std::int64_t G::*field, SettingDefault fallback, Range range,
                          SettingProtocols protocols = kBoth, std::string_view unit = {}) {
  return {key, SettingType::integer, field, fallback, range.min, range.max, protocols, {}, unit};
}
constexpr Setting number(std::string_view key, double G::*field, SettingDefault fallback,
                         SettingProtocols protocols = kBoth) {
  return {key, SettingType::number, field, fallback, 0, 0, protocols};
}
constexpr Setting boolean(std::string_view key, bool G::*field, SettingDefault fallback,
                          SettingProtocols protocols = kBoth) {
  return {key, SettingType::boolean, field, fallback, 0, 0, protocols};
}
constexpr Setting text(std::string_view key, std::string G::*field, SettingProtocols protocols = kBoth) {
  return {key, SettingType::text, field, RecordDefault{}, 0, 0, protocols};
}
constexpr Setting code(std::string_view key, SettingType type, std::int64_t G::*field, std::int64_t fallback) {
  return {key, type, field, fallback};
}

using W = GenerationConfiguration;
constexpr RecordDefault kRecord;

// Protocol 1's keys in its order of conversion, then those of protocol 2.
constexpr Setting kSettings[] = {
    text("model", &G::model),
    text("refiner_model", &G::refiner_model),
    integer("start_width", &G::start_width, std::int64_t{16}, wire_range(&W::start_width), kBoth, "64 pixels"),
    integer("start_height", &G::start_height, std::int64_t{16}, wire_range(&W::start_height), kBoth, "64 pixels"),
    integer("seed", &G::seed, std::int64_t{0}, wire_range(&W::seed)),
    integer("steps", &G::steps, std::int64_t{20}, wire_range(&W::steps)),
    number("guidance_scale", &G::guidance_scale, 7.0),
    {.key = "cfg_scale",
     .type = SettingType::number,
     .field = &G::guidance_scale,
     .fallback = kRecord,
     .stands_in_for = "guidance_scale"},
    number("strength", &G::strength, 1.0),
    number("shift", &G::shift, 1.0),
    code("sampler", SettingType::sampler, &G::sampler, Sampler::DDIM_TRAILING),
    code("seed_mode", SettingType::seed_mode, &G::seed_mode, SeedMode::SCALE_ALIKE),
    boolean("tea_cache", &G::tea_cache, false),
    number("tea_cache_threshold", &G::tea_cache_threshold, 0.15),
    integer("tea_cache_start", &G::tea_cache_start, std::int64_t{2}, wire_range(&W::tea_cache_start), kBoth, "step"),
    integer("tea_cache_end", &G::tea_cache_end, std::int64_t{-1}, wire_range(&W::tea_cache_end), kBoth, "step"),
    integer("tea_cache_max_skip_steps", &G::tea_cache_max_skip_steps, std::int64_t{3},
            wire_range(&W::tea_cache_max_skip_steps)),
    boolean("cfg_zero_star", &G::cfg_zero_star, false),
    boolean("causal_inference_enabled", &G::causal_inference_enabled, false),
    integer("causal_inference", &G::causal_inference, std::int64_t{3}, wire_range(&W::causal_inference)),
    boolean("resolution_dependent_shift", &G::resolution_dependent_shift, false),
    number("mask_blur", &G::mask_blur, 1.5),
    number("sharpness", &G::sharpness, 0.0),

    integer("batch_size", &G::batch_size, kRecord, wire_range(&W::batch_size), kOnly2),
    integer("batch_count", &G::batch_count, kRecord, wire_range(&W::batch_count), kOnly2),
    integer("num_frames", &G::num_frames, kRecord, wire_range(&W::num_frames), kOnly2, "frames"),
    number("refiner_start", &G::refiner_start, kRecord, kOnly2),
    boolean("preserve_original_after_inpaint", &G::preserve_original_after_inpaint, kRecord, kOnly2),
    integer("causal_inference_pad", &G::causal_inference_pad, kRecord, wire_range(&W::causal_inference_pad), kOnly2),
    text("face_restoration", &G::face_restoration, kOnly2),
    {.key = "loras", .type = SettingType::loras, .field = &G::loras, .fallback = kRecord, .protocols = kOnly2},
};

// The field and default alternatives each type takes (see settings_table.h).
constexpr std::size_t field_index(SettingType type) {
  switch (type) {
    case SettingType::integer:
    case SettingType::sampler:
    case SettingType::seed_mode:
      return 0;
    case SettingType::number:
      return 1;
    case SettingType::boolean:
      return 2;
    case SettingType::text:
      return 3;
    case SettingType::loras:
      return 4;
  }
  return 5;
}

constexpr bool default_fits(const Setting& s) {
  if (std::holds_alternative<RecordDefault>(s.fallback)) return true;
  switch (s.field.index()) {
    case 0:
      return std::holds_alternative<std::int64_t>(s.fallback);
    case 1:
      return std::holds_alternative<double>(s.fallback);
    case 2:
      return std::holds_alternative<bool>(s.fallback);
    default:
      return false;
  }
}

constexpr bool stand_in_fits(std::span<const Setting> table, std::size_t i) {
  const Setting& s = table[i];
  if (s.stands_in_for.empty()) return true;
  for (std::size_t j = 0; j < i; ++j) {
    if (table[j].key == s.stands_in_for) {
      return table[j].field == s.field && table[j].stands_in_for.empty() &&
             std::holds_alternative<RecordDefault>(s.fallback) && table[j].protocols == s.protocols;
    }
  }
  return false;
}

constexpr bool well_formed(std::span<const Setting> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Setting& s = table[i];
    if (s.field.index() != field_index(s.type) || !default_fits(s) || !stand_in_fits(table, i)) return false;
    if (s.type == SettingType::integer ? !(s.min < s.max) : (s.min != 0 || s.max != 0)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (table[j].key == s.key) return false;
    }
  }
  return true;
}
static_assert(well_formed(kSettings));

tempera::GenerationConfig make_front_end_defaults() {
  tempera::GenerationConfig config;
  for (const Setting& s : kSettings) {
    if (std::holds_alternative<RecordDefault>(s.fallback)) continue;
    switch (s.field.index()) {
      case 0:
        config.*std::get<0>(s.field) = std::get<std::int64_t>(s.fallback);
        break;
      case 1:
        config.*std::get<1>(s.field) = std::get<double>(s.fallback);
        break;
      case 2:
        config.*std::get<2>(s.field) = std::get<bool>(s.fallback);
        break;
    }
  }
  return config;
}

}  // namespace
}  // namespace tp::settings_table

namespace tp {

std::string_view type_name(SettingType type) {
  switch (type) {
    case SettingType::integer:
      return "integer";
    case SettingType::number:
      return "number";
    case SettingType::boolean:
      return "boolean";
    case SettingType::text:
      return "text";
    case SettingType::sampler:
      return "sampler";
    case SettingType::seed_mode:
      return "seed_mode";
    case SettingType::loras:
      return "loras";
  }
  return "";
}

std::span<const Setting> setting_rows() { return settings_table::kSettings; }

const tempera::GenerationConfig& front_end_defaults() {
  static const tempera::GenerationConfig defaults = settings_table::make_front_end_defaults();
  return defaults;
}

}  // namespace tp
