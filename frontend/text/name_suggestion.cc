#include "text/name_suggestion.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "tempera_internal/utf8.h"
#include "text/unicode_text.h"
#include "text/value_text.h"

namespace tp::name_suggestion {
namespace {

constexpr std::size_t kSuggestionEdits = 2;

using Characters = std::vector<std::uint32_t>;

// The characters of `text`; a byte outside well-formed UTF-8 becomes a value
// above U+10FFFF of its own, so it equals only the same byte.
Characters characters(std::string_view text) {
  Characters out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = tempera::decode_utf8(text, i, code);
    if (length == 0) {
      code = 0x110000u + static_cast<unsigned char>(text[i]);
      length = 1;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

std::size_t distance(const Characters& a, const Characters& b, std::size_t limit) {
  const Characters& x = a.size() >= b.size() ? a : b;
  const Characters& y = a.size() >= b.size() ? b : a;
  if (x.size() - y.size() > limit) return limit + 1;
  limit = std::min(limit, x.size());  // no distance is larger; keeps limit + 1 from overflowing
  // One row of the table per character of x; only cells within `limit` of the
  // diagonal can stay within the limit. The cell just left of a row's band is
  // set to limit + 1; those right of it still hold that value, since the band
  // only moves right.
  const std::size_t over = limit + 1;
  std::vector<std::size_t> row(y.size() + 1, over), next(y.size() + 1, over);
  for (std::size_t j = 0; j <= std::min(y.size(), limit); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t from = i > limit ? i - limit : 0, to = std::min(y.size(), i + limit);
    if (from == 0) {
      next[0] = i;
    } else {
      next[from - 1] = over;
    }
    std::size_t best = from == 0 ? next[0] : over;
    for (std::size_t j = std::max<std::size_t>(from, 1); j <= to; ++j) {
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      next[j] = std::min({row[j - 1] + cost, row[j] + 1, next[j - 1] + 1, over});
      best = std::min(best, next[j]);
    }
    if (best > limit) return over;
    std::swap(row, next);
  }
  return std::min(row[y.size()], over);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cased for a letter-case comparison. ASCII is mapped here; other text
// goes through the Unicode mapping unless it is longer than any upper-cased
// known name could match or not UTF-8 (then it stays as it is).
std::string case_key(std::string_view text, std::size_t longest_known) {
  if (is_ascii(text)) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
    return upper;
  }
  if (text.size() > 4 * longest_known || tempera::find_invalid_utf8(text) != std::string_view::npos)
    return std::string(text);
  return upper_case(text);
}

// Whether `candidate` upper-cased is `key` (a case_key).
bool has_case_key(std::string_view candidate, std::string_view key, std::size_t longest_known) {
  if (!is_ascii(candidate)) return case_key(candidate, longest_known) == key;
  return candidate.size() == key.size() && std::equal(candidate.begin(), candidate.end(), key.begin(),
                                                      [](char c, char k) { return ascii_upper(c) == k; });
}

// The number of characters of `text` lies between these bounds.
std::size_t fewest_characters(std::string_view text) { return (text.size() + 3) / 4; }

}  // namespace
}  // namespace tp::name_suggestion

namespace tp {

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  // Texts whose lengths alone set them too far apart are not decoded.
  if (name_suggestion::fewest_characters(a) > b.size() + limit ||
      name_suggestion::fewest_characters(b) > a.size() + limit)
    return limit + 1;
  return name_suggestion::distance(name_suggestion::characters(a), name_suggestion::characters(b), limit);
}

std::optional<std::string_view> suggest_name(std::string_view name, std::span<const std::string_view> known) {
  std::size_t longest = 0;
  for (std::string_view k : known) longest = std::max(longest, k.size());
  const std::string name_key = name_suggestion::case_key(name, longest);
  // A name too long for any known one within the edits is not decoded.
  std::optional<name_suggestion::Characters> name_characters;
  if (name_suggestion::fewest_characters(name) <= longest + name_suggestion::kSuggestionEdits)
    name_characters = name_suggestion::characters(name);
  auto rank_of = [&](std::string_view candidate) {  // 0 for a letter-case match, else the distance
    if (name_suggestion::has_case_key(candidate, name_key, longest)) return std::size_t{0};
    if (!name_characters) return name_suggestion::kSuggestionEdits + 1;
    if (name_suggestion::is_ascii(candidate) &&
        std::max(candidate.size(), name_characters->size()) - std::min(candidate.size(), name_characters->size()) >
            name_suggestion::kSuggestionEdits) {
      return name_suggestion::kSuggestionEdits + 1;
    }
    return name_suggestion::distance(*name_characters, name_suggestion::characters(candidate),
                                     name_suggestion::kSuggestionEdits);
  };
  std::optional<std::string_view> best;
  std::size_t best_rank = name_suggestion::kSuggestionEdits + 1;
  for (std::string_view candidate : known) {
    std::size_t rank = rank_of(candidate);
    if (rank < best_rank) {
      best_rank = rank;
      best = candidate;
    }
  }
  return best;
}

std::string unknown_names_message(std::string_view noun, std::span<const UnknownName> names) {
  std::string message = "Unknown " + std::string(noun) + (names.size() == 1 ? " " : "s ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += describe_value(nlohmann::json(names[i].name));
    if (names[i].suggestion) message += " (did you mean " + describe_value(nlohmann::json(*names[i].suggestion)) + "?)";
  }
  return message;
}

}  // namespace tp
