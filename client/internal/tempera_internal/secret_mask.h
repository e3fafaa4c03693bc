// Keeping a shared secret out of the texts a program writes: the one helper
// that every server text and every event passes through.
#pragma once

#include <string>
#include <string_view>

namespace tempera {

// `text` with every spelling of `secret` in it replaced by "***": the secret
// in any letter case (ASCII), percent-encoded in whole or in part ("%53%33"
// for "S3", in either case of hex digit), as the hexadecimal digits of its
// bytes (either case), and split anywhere by line breaks (CR, LF). Matches
// that overlap or touch are masked as one. An empty secret masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace tempera
