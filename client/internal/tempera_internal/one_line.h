// Text from outside (a server's details, a path, an error text) made safe to
// print as part of one line of a log.
#pragma once

#include <string>
#include <string_view>

namespace tempera {

// `text` with every control character (C0, DEL and C1) escaped, so that it
// cannot break or forge a line: line feed, carriage return and tab as \n, \r
// and \t, the others as \u00xx (lower-case hex). A byte that does not start a
// well-formed UTF-8 character becomes U+FFFD. Backslashes and all other text,
// non-ASCII included, stay as they are. Thread-safe (a pure function).
std::string one_line(std::string_view text);

}  // namespace tempera
