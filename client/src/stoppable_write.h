// Writing a whole buffer to a descriptor that may make the writer wait (a
// FIFO, a terminal, a socket), with the wait ended by a stop request.
#pragma once

#include <stop_token>
#include <string_view>

namespace tempera {

// Writes all of `contents` to `fd`. A descriptor that takes no more for now
// (EAGAIN) is waited for until it does or a stop is requested on `stop`;
// the request is also looked at between parts of a few MiB. Returns 0, or
// the errno of the failure: ECANCELED once a stop is requested, EIO for a
// descriptor that takes nothing.
int write_all(int fd, std::string_view contents, const std::stop_token& stop);

}  // namespace tempera
