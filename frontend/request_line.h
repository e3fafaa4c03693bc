// Reading the request line from standard input.
#pragma once

#include <optional>
#include <string>

namespace tp {

// Reads up to and including the first line feed from `fd`, or to the end of
// input, and returns it without the line feed; nullopt when the input ends
// (or fails) before the first byte. Nothing after the line feed is consumed,
// and no read takes one byte at a time where the descriptor allows better:
//   a regular file   read in blocks, its offset set back to just after the
//                    line feed;
//   a pipe or FIFO   looked at without consuming (tee into a private pipe),
//                    then exactly the bytes up to the line feed consumed;
//   a stream socket  looked at with recv(MSG_PEEK), then consumed likewise;
//   a terminal in canonical mode  read in blocks, since it never returns
//                    more than one line per read;
//   anything else    read one byte at a time.
// A non-blocking descriptor with nothing to read yet is waited for (poll),
// not taken for the end of input.
std::optional<std::string> read_request_line(int fd);

}  // namespace tp
