#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/unicode_text.h"

namespace tp::number_text {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes a leading '+' or '-' and tells whether it was '-'.
bool take_sign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The unsigned decimal real grammar: digits, optional fraction, optional
// exponent. On success `exponent` holds the exponent's value (saturated far
// beyond double's range) and `lead` the power of ten of the first non-zero
// digit of the digits before the exponent (0 when there is none).
bool is_decimal_real(std::string_view text, long& exponent, long& lead) {
  std::size_t i = 0, n = text.size();
  std::size_t int_digits = 0, frac_digits = 0;
  bool seen_nonzero = false;
  lead = 0;
  while (i < n && is_digit(text[i])) {
    if (!seen_nonzero && text[i] != '0') seen_nonzero = true, lead = -static_cast<long>(int_digits);
    ++i, ++int_digits;
  }
  if (seen_nonzero) lead += static_cast<long>(int_digits) - 1;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) {
      ++frac_digits;
      if (!seen_nonzero && text[i] != '0') seen_nonzero = true, lead = -static_cast<long>(frac_digits);
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    std::string_view rest = text.substr(i);
    bool negative = take_sign(rest);
    i = n - rest.size();
    if (i == n) return false;
    for (; i < n && is_digit(text[i]); ++i) {
      if (exponent < 1'000'000'000L) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return i == n;
}

}  // namespace
}  // namespace tp::number_text

namespace tp {

std::optional<WholeNumber> parse_whole_number(std::string_view text) {
  text = trim_white_space(text);
  bool negative = number_text::take_sign(text);
  if (text.empty()) return std::nullopt;
  // Accumulate toward the sign so that INT64_MIN is reachable; clamp beyond.
  WholeNumber number;
  for (char c : text) {
    if (!number_text::is_digit(c)) return std::nullopt;
    int digit = c - '0';
    if (!number.in_range) continue;
    if (negative ? number.value < (number_text::kMin + digit) / 10 : number.value > (number_text::kMax - digit) / 10) {
      number.value = negative ? number_text::kMin : number_text::kMax;
      number.in_range = false;
      continue;
    }
    number.value = number.value * 10 + (negative ? -digit : digit);
  }
  return number;
}

std::optional<double> parse_real_number(std::string_view text) {
  text = trim_white_space(text);
  bool negative = number_text::take_sign(text);
  double magnitude = 0.0;
  long exponent = 0, lead = 0;
  if (number_text::equals_ignoring_ascii_case(text, "inf") ||
      number_text::equals_ignoring_ascii_case(text, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (number_text::equals_ignoring_ascii_case(text, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (number_text::is_decimal_real(text, exponent, lead)) {
    // from_chars accepts more than the grammar above; it only sees text that
    // passed it, without the sign.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
      magnitude = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

std::optional<std::int64_t> truncate_to_int64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = std::trunc(value);
  // -2^63 is exact as a double; 2^63 is the first value beyond the range.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace tp
