// Misspelt names: the known name a request most likely meant, and the error
// text that lists every unknown name of a request at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tp {

// The Levenshtein distance between `a` and `b`, counted in characters (a byte
// that is not part of a well-formed UTF-8 character counts as one), or
// `limit + 1` when the distance exceeds `limit`. The work grows with the
// texts' length times (2 * limit + 1), not with the product of the lengths.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

// The known name that `name` most likely stands for: one equal to it but for
// letter case (full Unicode upper-casing), else the nearest one within two
// edits; on a tie, the first in `known`. std::nullopt when none fits.
std::optional<std::string_view> suggest_name(std::string_view name, std::span<const std::string_view> known);

// One name that a request wrote and no table knows, with the known name it is
// likely meant to be.
struct UnknownName {
  std::string name;
  std::optional<std::string> suggestion;
};

// The error text naming `names` (at least one), e.g. for the noun "config
// key":
//   Unknown config key "step" (did you mean "steps"?)
//   Unknown config keys "step" (did you mean "steps"?), "widht"
// Each name is quoted as a message shows a text value (long ones shortened).
std::string unknown_names_message(std::string_view noun, std::span<const UnknownName> names);

}  // namespace tp
