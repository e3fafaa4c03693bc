/*
 * Converts a request's "config" JSON into a GenerationConfig, one field per statement in a fixed
 * order, so the first value that cannot be converted is the one reported. ConfigReader looks each
 * key up and passes the value to a converter (to_integer, to_real, is_falsy for flags,
 * code_of_name for names, or its own model check); an absent key takes the fallback given at the
 * call. Every refusal goes through fail(), whose message uses describe() to cut long texts and
 * summarise large containers.
 */
#include "settings_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "number_text.h"
#include "request.h"
#include "tempera/quoted_text.h"
#include "unicode_text.h"
#include "utf8.h"

namespace tp {
namespace {

using Json = nlohmann::json;
using tempera::Sampler;
using tempera::SeedMode;

struct Name {
  std::string_view name;
  std::int64_t code;
};

// Looked up by code_of_name for the "sampler" key; the longest entry here also sets
// kMaxNameTextBytes.
constexpr Name kSamplerNames[] = {
    {"DPMPP2M_KARRAS", Sampler::DPMPP2M_KARRAS},
    {"EULER_A", Sampler::EULER_A},
    {"DDIM", Sampler::DDIM},
    {"PLMS", Sampler::PLMS},
    {"DPMPP_SDE_KARRAS", Sampler::DPMPP_SDE_KARRAS},
    {"UNIPC", Sampler::UNIPC},
    {"LCM", Sampler::LCM},
    {"EULER_A_SUBSTEP", Sampler::EULER_A_SUBSTEP},
    {"DPMPP_SDE_SUBSTEP", Sampler::DPMPP_SDE_SUBSTEP},
    {"TCD", Sampler::TCD},
    {"EULER_A_TRAILING", Sampler::EULER_A_TRAILING},
    {"DPMPP_SDE_TRAILING", Sampler::DPMPP_SDE_TRAILING},
    {"DPMPP2M_AYS", Sampler::DPMPP2M_AYS},
    {"EULER_A_AYS", Sampler::EULER_A_AYS},
    {"DPMPP_SDE_AYS", Sampler::DPMPP_SDE_AYS},
    {"DPMPP2M_TRAILING", Sampler::DPMPP2M_TRAILING},
    {"DDIM_TRAILING", Sampler::DDIM_TRAILING},
    {"UNIPC_TRAILING", Sampler::UNIPC_TRAILING},
    {"UNIPC_AYS", Sampler::UNIPC_AYS},
};

constexpr Name kSeedModeNames[] = {
    {"LEGACY", SeedMode::LEGACY},
    {"TORCH_CPU", SeedMode::TORCH_CPU},
    {"SCALE_ALIKE", SeedMode::SCALE_ALIKE},
    {"NVIDIA_GPU", SeedMode::NVIDIA_GPU},
};

// Upper-casing maps every code point to one or more, so a text of more code
// points than the longest sampler name matches no name of either table (a
// code point takes at most 4 bytes).
constexpr std::size_t kMaxNameTextBytes =
    4 * std::max_element(std::begin(kSamplerNames), std::end(kSamplerNames), [](const Name& a, const Name& b) {
          // The longest name is DPMPP_SDE_TRAILING, 18 bytes, so the limit is 4 × 18 = 72 bytes;
          // every seed mode name is shorter.
          return a.name.size() < b.name.size();
        })->name.size();

// Compact JSON without ASCII escaping; invalid UTF-8 inside a text is replaced by U+FFFD rather
// than making dump() throw, since a refused value may hold any bytes.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text value as JSON, of at most tempera::kMaxQuotedCodePoints of its code
// points, followed by the cut mark where it was cut.
std::string quoted_json_text(const std::string& text) {
  std::string part = tempera::quoted_text(text);
  // A result as long as the input means quoted_text cut nothing, so the whole text is quoted;
  // otherwise the cut mark is stripped, the kept part quoted and the mark appended outside the
  // quotes.
  if (part.size() == text.size()) return json_text(Json(text));
  part.resize(part.size() - tempera::kCutMark.size());
  return json_text(Json(part)).append(tempera::kCutMark);
}

// Whether `text` is short enough to be quoted whole.
bool quotable_whole(const std::string& text) { return tempera::quoted_text(text).size() == text.size(); }

// The value as a message shows it: JSON for scalars and short flat
// containers, a summary for the rest, long texts cut.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // nlohmann's dump writes a non-finite number as null, which would hide what was sent, so
      // these are named here.
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return json_text(value);
    }
    case Json::value_t::string:
      return quoted_json_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object: {
      // Up to 8 items, none itself an array or object, are shown as JSON if that text can be
      // quoted whole; [1,2,3] stays as it is, while 20 numbers become "an array of 20 elements".
      bool flat = value.size() <= 8 &&
                  std::none_of(value.begin(), value.end(), [](const Json& item) { return item.is_structured(); });
      if (flat) {
        std::string shown = json_text(value);
        if (quotable_whole(shown)) return shown;
      }
      std::string count = std::to_string(value.size());
      const char* noun = value.is_array() ? (value.size() == 1 ? " element" : " elements")
                                          : (value.size() == 1 ? " member" : " members");
      return (value.is_array() ? "an array of " : "an object of ") + count + noun;
    }
    default:
      return json_text(value);
  }
}

// Every conversion failure ends here; with a reason the message reads, for example, config "seed":
// cannot convert "99999999999999999999" to an integer: outside the signed 64-bit range.
[[noreturn]] void fail(std::string_view key, const Json& value, std::string_view what, std::string_view why = {}) {
  std::string message =
      "config \"" + std::string(key) + "\": cannot convert " + describe(value) + " to " + std::string(what);
  if (!why.empty()) message += ": " + std::string(why);
  throw SettingsError(message);
}

constexpr std::string_view kOutOfRange = "outside the signed 64-bit range";

std::int64_t to_integer(std::string_view key, const Json& value) {
  constexpr std::string_view kInteger = "an integer";
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Values from 2^63 up, such as 9223372036854775808, arrive as unsigned and are refused here
      // rather than wrapped to a negative number.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(key, value, kInteger, kOutOfRange);
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (!std::isfinite(d)) fail(key, value, kInteger);
      // A finite real whose whole part does not fit in std::int64_t yields no value and falls to
      // the range refusal.
      if (auto whole = truncate_to_int64(d)) return *whole;
      fail(key, value, kInteger, kOutOfRange);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      // A text holding a whole number too large for std::int64_t gets the range reason; any other
      // text, such as "30.5" or "ten", gets the plain refusal.
      if (auto number = parse_whole_number(value.get_ref<const std::string&>())) {
        if (number->in_range) return number->value;
        fail(key, value, kInteger, kOutOfRange);
      }
      fail(key, value, kInteger);
    default:
      fail(key, value, kInteger);
  }
}

double to_real(std::string_view key, const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string:
      if (auto number = parse_real_number(value.get_ref<const std::string&>())) return *number;
      fail(key, value, "a real number");
    default:
      fail(key, value, "a real number");
  }
}

// Upper-cased with blanks (U+0020) as underscores and looked up; a text that
// is no name gives `fallback`.
std::int64_t code_of_name(const std::string& text, std::span<const Name> names, std::int64_t fallback) {
  // Checked before upper_case runs: a text over the limit or of invalid UTF-8 cannot match, so it
  // takes the fallback without being converted and without an error.
  if (text.size() > kMaxNameTextBytes || find_invalid_utf8(text) != std::string_view::npos) return fallback;
  std::string upper = upper_case(text);
  // "euler a" becomes "EULER_A" and matches; only U+0020 is replaced, so a spelling such as
  // "EULERA" finds nothing.
  std::replace(upper.begin(), upper.end(), ' ', '_');
  for (const auto& entry : names) {
    if (upper == entry.name) return entry.code;
  }
  return fallback;
}

// Reads keys of one JSON object it holds by reference, so the object must outlive it; an absent
// key gives the caller's fallback, false for a flag or an empty name for a model.
class ConfigReader {
 public:
  explicit ConfigReader(const Json& config) : config_(config) {}

  const Json* find(std::string_view key) const {
    auto it = config_.find(key);
    return it == config_.end() ? nullptr : &*it;
  }

  std::int64_t integer(std::string_view key, std::int64_t fallback) const {
    const Json* value = find(key);
    return value ? to_integer(key, *value) : fallback;
  }

  double real(std::string_view key, double fallback) const {
    const Json* value = find(key);
    return value ? to_real(key, *value) : fallback;
  }

  bool flag(std::string_view key) const {
    const Json* value = find(key);
    // Absent counts as false; a present value is true unless is_falsy says otherwise, so a flag is
    // never refused.
    return value != nullptr && !is_falsy(*value);
  }

  std::int64_t code(std::string_view key, std::span<const Name> names, std::int64_t fallback) const {
    const Json* value = find(key);
    if (value == nullptr) return fallback;
    if (value->is_string()) return code_of_name(value->get_ref<const std::string&>(), names, fallback);
    // Any other value, including 3.7 or true, takes the integer conversion; a code outside the
    // table is kept, and null, arrays and objects are refused.
    return to_integer(key, *value);
  }

  // Anything but a text or a false-y value is refused here rather than
  // carried into the record for the encoder to refuse later: no model file
  // can have such a name, and nothing has been prepared yet.
  std::string model(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || is_falsy(*value)) return {};
    if (value->is_string()) return value->get<std::string>();
    throw SettingsError("config \"" + std::string(key) + "\": expected a model file name (a text), got " +
                        describe(*value));
  }

 private:
  const Json& config_;
};

}  // namespace

tempera::GenerationConfig _build_generation_config(const nlohmann::json& config) {
  // A false-y config that is not an object (null, false, 0, "", []) is read as this empty object,
  // so every key takes its fallback.
  static const Json kEmpty = Json::object();
  // An object is read as given; any other truthy value, such as 5 or [1], is refused before a key
  // is looked at.
  if (!is_falsy(config) && !config.is_object()) {
    throw SettingsError("config must be an object, got " + describe(config));
  }
  const ConfigReader in(config.is_object() ? config : kEmpty);

  // One statement per key, in the order the failures are reported.
  tempera::GenerationConfig out;
  out.model = in.model("model");
  out.refiner_model = in.model("refiner_model");
  out.start_width = in.integer("start_width", 16);
  out.start_height = in.integer("start_height", 16);
  out.seed = in.integer("seed", 0);
  out.steps = in.integer("steps", 20);
  // cfg_scale is read only when guidance_scale is absent, so an unconvertible cfg_scale beside a
  // guidance_scale raises nothing.
  if (in.find("guidance_scale") != nullptr) {
    out.guidance_scale = in.real("guidance_scale", 7.0);
  } else {
    out.guidance_scale = in.real("cfg_scale", 7.0);
  }
  out.strength = in.real("strength", 1.0);
  out.shift = in.real("shift", 1.0);
  out.sampler = in.code("sampler", kSamplerNames, Sampler::DDIM_TRAILING);
  out.seed_mode = in.code("seed_mode", kSeedModeNames, SeedMode::SCALE_ALIKE);
  out.tea_cache = in.flag("tea_cache");
  out.tea_cache_threshold = in.real("tea_cache_threshold", 0.15);
  out.tea_cache_start = in.integer("tea_cache_start", 2);
  out.tea_cache_end = in.integer("tea_cache_end", -1);
  out.tea_cache_max_skip_steps = in.integer("tea_cache_max_skip_steps", 3);
  out.cfg_zero_star = in.flag("cfg_zero_star");
  out.causal_inference_enabled = in.flag("causal_inference_enabled");
  out.causal_inference = in.integer("causal_inference", 3);
  out.resolution_dependent_shift = in.flag("resolution_dependent_shift");
  out.mask_blur = in.real("mask_blur", 1.5);
  out.sharpness = in.real("sharpness", 0.0);
  return out;
}

}  // namespace tp
