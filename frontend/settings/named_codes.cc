#include "settings/named_codes.h"

#include <algorithm>
#include <limits>
#include <string>

#include "config_generated.h"
#include "tempera/generation_config.h"
#include "tempera_internal/utf8.h"
#include "text/name_suggestion.h"
#include "text/unicode_text.h"

namespace tp::named_codes {
namespace {

// A name is the library constant's own identifier.
#define TP_NAMED(group, constant) \
  NamedCode { #constant, tempera::group::constant }

constexpr NamedCode kSamplerNames[] = {
    TP_NAMED(Sampler, DPMPP2M_KARRAS),
    TP_NAMED(Sampler, EULER_A),
    TP_NAMED(Sampler, DDIM),
    TP_NAMED(Sampler, PLMS),
    TP_NAMED(Sampler, DPMPP_SDE_KARRAS),
    TP_NAMED(Sampler, UNIPC),
    TP_NAMED(Sampler, LCM),
    TP_NAMED(Sampler, EULER_A_SUBSTEP),
    TP_NAMED(Sampler, DPMPP_SDE_SUBSTEP),
    TP_NAMED(Sampler, TCD),
    TP_NAMED(Sampler, EULER_A_TRAILING),
    TP_NAMED(Sampler, DPMPP_SDE_TRAILING),
    TP_NAMED(Sampler, DPMPP2M_AYS),
    TP_NAMED(Sampler, EULER_A_AYS),
    TP_NAMED(Sampler, DPMPP_SDE_AYS),
    TP_NAMED(Sampler, DPMPP2M_TRAILING),
    TP_NAMED(Sampler, DDIM_TRAILING),
    TP_NAMED(Sampler, UNIPC_TRAILING),
    TP_NAMED(Sampler, UNIPC_AYS),
};

constexpr NamedCode kSeedModeNames[] = {
    TP_NAMED(SeedMode, LEGACY),
    TP_NAMED(SeedMode, TORCH_CPU),
    TP_NAMED(SeedMode, SCALE_ALIKE),
    TP_NAMED(SeedMode, NVIDIA_GPU),
};

constexpr NamedCode kLoRAModeNames[] = {
    TP_NAMED(LoRAMode, ALL),
    TP_NAMED(LoRAMode, BASE),
    TP_NAMED(LoRAMode, REFINER),
};

#undef TP_NAMED

// Each table holds the codes 0 to the schema enumeration's last value, in
// order; the names themselves are checked against the schema by a test (its
// names are written differently).
constexpr bool in_wire_order(std::span<const NamedCode> names, std::int64_t last) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].code != static_cast<std::int64_t>(i)) return false;
  }
  return !names.empty() && names.back().code == last;
}
static_assert(in_wire_order(kSamplerNames, SamplerType_MAX));
static_assert(in_wire_order(kSeedModeNames, SeedMode_MAX));
static_assert(in_wire_order(kLoRAModeNames, LoRAMode_MAX));

constexpr std::size_t longest_name(std::span<const NamedCode> names) {
  std::size_t longest = 0;
  for (const NamedCode& entry : names) longest = std::max(longest, entry.name.size());
  return longest;
}

// Upper-casing maps every character to one or more, so a text of more
// characters than the longest name of any table matches none (a character
// takes at most 4 bytes).
constexpr std::size_t kMaxNameTextBytes = 4 * longest_name(kSamplerNames);
static_assert(longest_name(kSeedModeNames) <= longest_name(kSamplerNames));
static_assert(longest_name(kLoRAModeNames) <= longest_name(kSamplerNames));

// `text` as names are written: upper-cased, blanks as underscores.
std::string name_form(std::string_view text) {
  std::string upper = upper_case(text);
  std::replace(upper.begin(), upper.end(), ' ', '_');
  return upper;
}

// The first kMaxNameTextBytes bytes of `text`, cut back to a character
// boundary when it is UTF-8.
std::string_view start_of(std::string_view text) {
  if (text.size() <= kMaxNameTextBytes) return text;
  std::size_t end = kMaxNameTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace
}  // namespace tp::named_codes

namespace tp {

std::span<const NamedCode> sampler_names() { return named_codes::kSamplerNames; }
std::span<const NamedCode> seed_mode_names() { return named_codes::kSeedModeNames; }
std::span<const NamedCode> lora_mode_names() { return named_codes::kLoRAModeNames; }

std::optional<std::int64_t> code_of_name(std::string_view text, std::span<const NamedCode> names) {
  if (text.size() > named_codes::kMaxNameTextBytes || tempera::find_invalid_utf8(text) != std::string_view::npos)
    return std::nullopt;
  std::string form = named_codes::name_form(text);
  for (const NamedCode& entry : names) {
    if (form == entry.name) return entry.code;
  }
  return std::nullopt;
}

std::string_view name_of_code(std::int64_t code, std::span<const NamedCode> names) {
  for (const NamedCode& entry : names) {
    if (entry.code == code) return entry.name;
  }
  return {};
}

std::vector<std::string_view> nearest_names(std::string_view text, std::span<const NamedCode> names) {
  std::string_view start = named_codes::start_of(text);
  std::string form =
      tempera::find_invalid_utf8(start) == std::string_view::npos ? named_codes::name_form(start) : std::string(start);
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max() - 1;
  std::vector<std::pair<std::size_t, std::string_view>> ranked;
  for (const NamedCode& entry : names) ranked.emplace_back(edit_distance(form, entry.name, kUnbounded), entry.name);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> nearest;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) nearest.push_back(ranked[i].second);
  return nearest;
}

}  // namespace tp
