#include "line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tempera_internal/file_io.h"

namespace tp {
namespace {

// Waits until `fd` takes more bytes; false when it never will.
bool wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    int n = ::poll(&entry, 1, -1);
    if (n > 0) return true;  // POLLERR or POLLHUP: the next write tells why
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool LineWriter::write_line(std::string_view line) {
  if (failed()) return false;
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd_)) continue;
    reason_ = n == 0 ? "the output took no bytes" : tempera::system_reason(errno);
    return false;
  }
  return true;
}

}  // namespace tp
