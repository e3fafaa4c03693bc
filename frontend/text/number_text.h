// Numbers written as text in a request, read by strict grammars of their own
// (independent of the locale and of what strtod or from_chars would accept).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tp {

// A decimal whole number read from text.
struct WholeNumber {
  bool in_range = true;    // false when no std::int64_t holds the number
  std::int64_t value = 0;  // the number, or the nearest std::int64_t when out of range
};

// An optional '+' or '-' and one or more ASCII digits, with Unicode white
// space around them allowed (leading zeros too). std::nullopt for any other
// text: no fraction, exponent, inner blank, underscore or other digit forms.
std::optional<WholeNumber> parse_whole_number(std::string_view text);

// A decimal real with Unicode white space around it allowed: an optional sign,
// then digits with an optional fraction ("5", "5.", ".5", "5.25") and an
// optional exponent ("e-3", "E+10"), or one of the words "inf", "infinity" and
// "nan" in any letter case. std::nullopt for any other text (hexadecimal,
// "nan(...)", underscores, ...). Magnitudes beyond double's range give an
// infinity or zero of the text's sign.
std::optional<double> parse_real_number(std::string_view text);

// `value` truncated toward zero, or std::nullopt when it is not finite or its
// whole part lies outside the range of std::int64_t.
std::optional<std::int64_t> truncate_to_int64(double value);

}  // namespace tp
