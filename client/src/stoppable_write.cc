#include "stoppable_write.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace tempera::stoppable_write {
namespace {

// The most written between two looks at the stop request.
constexpr std::size_t kWritePart = std::size_t{4} << 20;

// The stop request's callback: makes an eventfd readable.
struct WakeOnStop {
  int fd;
  void operator()() const noexcept {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};

// Waits until `fd` takes bytes again or a stop is requested on `stop`.
// Returns 0, ECANCELED, or the errno of a failed wait.
int wait_writable(int fd, const std::stop_token& stop) {
  const int wake = stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  int result = 0;
  {
    std::optional<std::stop_callback<WakeOnStop>> callback;
    if (wake >= 0) callback.emplace(stop, WakeOnStop{wake});
    // Without a descriptor to wake on, the request is looked at ten times a
    // second.
    const int timeout_ms = wake < 0 && stop.stop_possible() ? 100 : -1;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    while (!stop.stop_requested()) {
      int n = ::poll(fds, wake >= 0 ? 2 : 1, timeout_ms);
      if (n > 0 && fds[0].revents != 0) break;  // writable, or a fault the write will tell
      if (n < 0 && errno != EINTR) {
        result = errno;
        break;
      }
    }
    if (stop.stop_requested()) result = ECANCELED;
  }
  if (wake >= 0) ::close(wake);
  return result;
}

}  // namespace
}  // namespace tempera::stoppable_write

namespace tempera {

int write_all(int fd, std::string_view contents, const std::stop_token& stop) {
  while (!contents.empty()) {
    if (stop.stop_requested()) return ECANCELED;
    ssize_t n = ::write(fd, contents.data(), std::min(contents.size(), stoppable_write::kWritePart));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (int error = stoppable_write::wait_writable(fd, stop)) return error;
      continue;
    }
    if (n == 0) return EIO;
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tempera
