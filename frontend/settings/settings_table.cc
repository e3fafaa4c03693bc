#include "settings/settings_table.h"

#include <charconv>
#include <limits>
#include <string>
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
  // Only integral types of at most four bytes are accepted, so min and max always fit
  // std::int64_t; a reader returning std::uint32_t gives 0 to 4294967295.
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
  return {std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

// The value of a wire field in a buffer that leaves it out: the schema's
// default, read through the generated reader (a float as the shortest
// decimal that gives it back, 0.02 rather than 0.0199999996).
template <auto Reader>
SettingDefault wire_default() {
  // Built once per Reader instantiation: a finished buffer whose root sets no field, so every
  // generated reader returns the schema's default.
  static const std::string empty = [] {
    flatbuffers::FlatBufferBuilder fbb;
    GenerationConfigurationBuilder root(fbb);
    fbb.Finish(root.Finish());
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  }();
  const auto value = (GetGenerationConfiguration(empty.data())->*Reader)();
  using T = std::remove_cv_t<decltype(value)>;
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_floating_point_v<T>) {
    // to_chars without a format writes the shortest text that reads back as the same float.
    // Parsing that text as a double gives 0.02 instead of the widened 0.0199999996.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double shortest = value;
    std::from_chars(text, end, shortest);
    return shortest;
  } else {
    // For integer rows, given() also passes the same reader to wire_range, so the value fits
    // std::int64_t.
    return static_cast<std::int64_t>(value);
  }
}

constexpr SettingProtocols kBoth = SettingProtocols::both;
constexpr SettingProtocols kOnly2 = SettingProtocols::only_2;

// The helpers fill a row in Setting's member order. Number, flag and text rows keep min and max at
// 0, which well_formed requires of every non-integer row.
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
  // A text row never carries a default of its own, so the record's value stands.
  return {key, SettingType::text, field, RecordDefault{}, 0, 0, protocols};
}
// Sampler and seed mode rows set only key, type, field and an integer default; the enum value
// passed converts to the std::int64_t parameter.
constexpr Setting code(std::string_view key, SettingType type, std::int64_t G::*field, std::int64_t fallback) {
  return {key, type, field, fallback};
}

using W = GenerationConfiguration;
// Shorthand for the alternative of SettingDefault that leaves the record's own value in place.
constexpr RecordDefault kRecord;

// A key of protocol 2 that is sent only when given: its optional field, the
// generated reader of its wire field (for the range and default), and the
// unit of an integer.
template <auto Reader, typename T>
constexpr Setting given(std::string_view key, std::optional<T> G::*field, std::string_view unit = {}) {
  // Every given row is protocol 2 only and takes RecordDefault, so make_front_end_defaults leaves
  // its optional field as the record holds it.
  Setting s{.key = key, .field = field, .fallback = kRecord, .protocols = kOnly2, .unit = unit};
  if constexpr (std::is_same_v<T, std::int64_t>) {
    // An integer row's range comes from the return type of its generated reader, so the check
    // covers exactly what the wire field can hold.
    constexpr Range range = wire_range(Reader);
    s.type = SettingType::integer;
    s.min = range.min;
    s.max = range.max;
  } else if constexpr (std::is_same_v<T, double>) {
    s.type = SettingType::number;
  } else if constexpr (std::is_same_v<T, bool>) {
    s.type = SettingType::boolean;
  } else {
    s.type = SettingType::text;
  }
  // Texts get no wire default; every other type can report the schema's value for a key that was
  // left out.
  if constexpr (!std::is_same_v<T, std::string>) s.wire_default = &wire_default<Reader>;
  return s;
}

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

    // The rest of the schema's fields, in slot order, each sent only when given.
    given<&W::hires_fix>("hires_fix", &G::hires_fix),
    given<&W::hires_fix_start_width>("hires_fix_start_width", &G::hires_fix_start_width, "64 pixels"),
    given<&W::hires_fix_start_height>("hires_fix_start_height", &G::hires_fix_start_height, "64 pixels"),
    given<&W::hires_fix_strength>("hires_fix_strength", &G::hires_fix_strength),
    given<&W::upscaler>("upscaler", &G::upscaler),
    given<&W::image_guidance_scale>("image_guidance_scale", &G::image_guidance_scale),
    given<&W::clip_skip>("clip_skip", &G::clip_skip),
    given<&W::clip_weight>("clip_weight", &G::clip_weight),
    given<&W::negative_prompt_for_image_prior>("negative_prompt_for_image_prior", &G::negative_prompt_for_image_prior),
    given<&W::image_prior_steps>("image_prior_steps", &G::image_prior_steps),
    given<&W::original_image_height>("original_image_height", &G::original_image_height),
    given<&W::original_image_width>("original_image_width", &G::original_image_width),
    given<&W::crop_top>("crop_top", &G::crop_top),
    given<&W::crop_left>("crop_left", &G::crop_left),
    given<&W::target_image_height>("target_image_height", &G::target_image_height),
    given<&W::target_image_width>("target_image_width", &G::target_image_width),
    given<&W::aesthetic_score>("aesthetic_score", &G::aesthetic_score),
    given<&W::negative_aesthetic_score>("negative_aesthetic_score", &G::negative_aesthetic_score),
    given<&W::zero_negative_prompt>("zero_negative_prompt", &G::zero_negative_prompt),
    given<&W::negative_original_image_height>("negative_original_image_height", &G::negative_original_image_height),
    given<&W::negative_original_image_width>("negative_original_image_width", &G::negative_original_image_width),
    given<&W::fps_id>("fps_id", &G::fps_id),
    given<&W::motion_bucket_id>("motion_bucket_id", &G::motion_bucket_id),
    given<&W::cond_aug>("cond_aug", &G::cond_aug),
    given<&W::start_frame_cfg>("start_frame_cfg", &G::start_frame_cfg),
    given<&W::mask_blur_outset>("mask_blur_outset", &G::mask_blur_outset),
    given<&W::stage_2_steps>("stage_2_steps", &G::stage_2_steps),
    given<&W::stage_2_cfg>("stage_2_cfg", &G::stage_2_cfg),
    given<&W::stage_2_shift>("stage_2_shift", &G::stage_2_shift),
    given<&W::tiled_decoding>("tiled_decoding", &G::tiled_decoding),
    given<&W::decoding_tile_width>("decoding_tile_width", &G::decoding_tile_width),
    given<&W::decoding_tile_height>("decoding_tile_height", &G::decoding_tile_height),
    given<&W::decoding_tile_overlap>("decoding_tile_overlap", &G::decoding_tile_overlap),
    given<&W::stochastic_sampling_gamma>("stochastic_sampling_gamma", &G::stochastic_sampling_gamma),
    given<&W::tiled_diffusion>("tiled_diffusion", &G::tiled_diffusion),
    given<&W::diffusion_tile_width>("diffusion_tile_width", &G::diffusion_tile_width),
    given<&W::diffusion_tile_height>("diffusion_tile_height", &G::diffusion_tile_height),
    given<&W::diffusion_tile_overlap>("diffusion_tile_overlap", &G::diffusion_tile_overlap),
    given<&W::upscaler_scale_factor>("upscaler_scale_factor", &G::upscaler_scale_factor),
    given<&W::t5_text_encoder>("t5_text_encoder", &G::t5_text_encoder),
    given<&W::separate_clip_l>("separate_clip_l", &G::separate_clip_l),
    given<&W::clip_l_text>("clip_l_text", &G::clip_l_text),
    given<&W::separate_open_clip_g>("separate_open_clip_g", &G::separate_open_clip_g),
    given<&W::open_clip_g_text>("open_clip_g_text", &G::open_clip_g_text),
    given<&W::speed_up_with_guidance_embed>("speed_up_with_guidance_embed", &G::speed_up_with_guidance_embed),
    given<&W::guidance_embed>("guidance_embed", &G::guidance_embed),
    given<&W::separate_t5>("separate_t5", &G::separate_t5),
    given<&W::t5_text>("t5_text", &G::t5_text),
    given<&W::cfg_zero_init_steps>("cfg_zero_init_steps", &G::cfg_zero_init_steps),
};

// The field and default alternatives each type takes (see settings_table.h);
// a key sent only when given takes the optional alternative, kOptional on.
constexpr std::size_t kOptional = 5;
// Maps a type to the index of its plain alternative in Setting::field: 0 std::int64_t, 1 double, 2
// bool, 3 std::string, 4 the LoRA list. An optional field sits kOptional further on, so an
// optional double is at 6.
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
  // Reached only for a value outside the enum. Index 5 fails every later check, because no plain
  // field has that index and plain > 3 refuses it as an optional.
  return 5;
}

constexpr bool default_fits(const Setting& s) {
  // A row that keeps the record's default fits any field. Otherwise the default's alternative must
  // match the field's, so text and LoRA rows must take RecordDefault.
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

// wire_default is not checked here: a sanitizer build cannot compare a
// function's address in a constant expression; given() alone sets it.
constexpr bool well_formed(std::span<const Setting> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Setting& s = table[i];
    const std::size_t plain = field_index(s.type);
    if (sent_only_when_given(s.field)) {
      // Integers, numbers, flags and texts only; protocol 2 only; its
      // default the wire's, a text's none.
      if (plain > 3 || s.type == SettingType::sampler || s.type == SettingType::seed_mode ||
          s.field.index() != plain + kOptional || s.protocols != kOnly2 ||
          !std::holds_alternative<RecordDefault>(s.fallback) || !s.stands_in_for.empty()) {
        return false;
      }
    } else if (s.field.index() != plain || !default_fits(s) || !stand_in_fits(table, i)) {
      return false;
    }
    // Integer rows need min below max; every other row must leave both at 0.
    if (s.type == SettingType::integer ? !(s.min < s.max) : (s.min != 0 || s.max != 0)) return false;
    // Duplicate keys are refused by comparing each row with all the rows before it.
    for (std::size_t j = 0; j < i; ++j) {
      if (table[j].key == s.key) return false;
    }
  }
  return true;
}
// Evaluated at compile time, so any row breaking these rules stops the build.
static_assert(well_formed(kSettings));

tempera::GenerationConfig make_front_end_defaults() {
  tempera::GenerationConfig config;
  for (const Setting& s : kSettings) {
    // Rows with RecordDefault, among them cfg_scale and every given row, leave the record's own
    // value. Because cfg_scale is skipped, guidance_scale keeps its 7.0.
    if (std::holds_alternative<RecordDefault>(s.fallback)) continue;
    // Only the three plain numeric alternatives appear here; default_fits lets no other field
    // carry a default of its own.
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
  // Returned only for a value outside the enum.
  return "";
}

// The span views the static table, so it stays valid for the life of the program.
std::span<const Setting> setting_rows() { return settings_table::kSettings; }

const tempera::GenerationConfig& front_end_defaults() {
  // Built on the first call and shared afterwards; C++ initializes a local static only once, even
  // when calls race.
  static const tempera::GenerationConfig defaults = settings_table::make_front_end_defaults();
  return defaults;
}

}  // namespace tp
