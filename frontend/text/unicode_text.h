// Unicode text operations on UTF-8, by ICU's default (root) rules.
#pragma once

#include <string>
#include <string_view>

namespace tp {

// Full default lower-case mapping ("İ" becomes "i̇", final sigma handled).
std::string lower_case(std::string_view text);
// Full default upper-case mapping ("ß" becomes "SS").
std::string upper_case(std::string_view text);
// `text` without the Unicode white space (White_Space property: blanks, tab,
// CR, LF, VT, FF, NEL, no-break space, ...) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace tp
