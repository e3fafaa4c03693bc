// The response line's JSON text: pure ASCII, shortest round-trip reals.
#pragma once

#include <string>
#include <string_view>

namespace tp {

// Appends `text` (UTF-8) as a JSON string literal: \" \\ \b \f \n \r \t,
// every other character outside printable ASCII as \u with four lower-case
// hex digits (characters above U+FFFF as a surrogate pair), the solidus
// unescaped. A byte that is not valid UTF-8 is written as \ufffd.
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal form that reads back to the same double, with at least
// one digit after the point ("7.0", "12.346"). Not for NaN or infinity.
std::string format_real(double value);

}  // namespace tp
