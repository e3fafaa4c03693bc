// Reading the request line from standard input.
#pragma once

#include <optional>
#include <string>

namespace tp {

// Reads up to and including the first line feed from `fd`, or to the end of
// input, and returns it without the line feed; nullopt when the input ends
// (or fails) before the first byte. Nothing after the line feed is consumed:
// from a pipe the line is read byte by byte, and a regular file is read in
// blocks and its offset set back to just after the line feed.
std::optional<std::string> read_request_line(int fd);

}  // namespace tp
