// How error texts quote what came from outside: a request value, a token, a
// path. Every error text of the library and of the program quotes such a text
// through these, so that no input, however long, makes a long message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tempera {

// An error text quotes at most this many code points of any input, and
// marks the place where it cut one with kCutMark.
inline constexpr std::size_t kMaxQuotedCodePoints = 100;
inline constexpr std::string_view kCutMark = "\u2026";  // …

// `text` whole when it holds at most kMaxQuotedCodePoints code points, else
// its first kMaxQuotedCodePoints code points followed by kCutMark. The
// cut falls between code points; a byte that is no part of a well-formed
// UTF-8 character counts as one and is kept as it is.
std::string quoted_text(std::string_view text);

// A path as an error text names it: whole when it is shorter than PATH_MAX
// bytes, since the user must recognise the file and the system takes no
// longer path; a longer one, which names no file, as quoted_text cuts it.
std::string quoted_path(std::string_view path);

}  // namespace tempera
