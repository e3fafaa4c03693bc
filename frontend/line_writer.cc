/*
 * Writes each line with write(2) in a loop. It polls when the descriptor would block or, given a
 * wake descriptor, before every part. A stop seen while the output is not writable breaks the
 * writer with a fixed reason.
 */
#include "line_writer.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tempera_internal/file_io.h"

namespace tp::line_writer {
namespace {

enum class Wait { kWritable, kStopped, kFailed };

// Waits until `fd` takes more bytes, or `wake_fd` (when not -1) is readable
// while `fd` takes none.
Wait wait_writable(int fd, int wake_fd) {
  pollfd entries[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(entries, wake_fd >= 0 ? 2 : 1, -1);
    // When both descriptors are ready, the output wins, so writing continues after a stop. POLLERR
    // or POLLHUP also count as ready, and the next write reports the error.
    if (n > 0)
      return entries[0].revents != 0 ? Wait::kWritable : Wait::kStopped;  // POLLERR, POLLHUP: the write tells why
    if (n < 0 && errno != EINTR) return Wait::kFailed;
  }
}

constexpr const char* kStoppedReason = "the output takes no more and the run was stopped";

}  // namespace
}  // namespace tp::line_writer

namespace tp {

bool LineWriter::write_line(std::string_view line) {
  if (failed()) return false;
  while (!line.empty()) {
    std::size_t part = line.size();
    if (wake_fd_ >= 0) {
      if (line_writer::Wait wait = line_writer::wait_writable(fd_, wake_fd_); wait == line_writer::Wait::kStopped) {
        reason_ = line_writer::kStoppedReason;
        return false;
      }
      // Capping parts at PIPE_BUF keeps each write within what poll reported room for. With
      // PIPE_BUF 4096, a 10000-byte line goes out as 4096, 4096 and 1808 bytes.
      part = std::min<std::size_t>(part, PIPE_BUF);
    }
    ssize_t n = ::write(fd_, line.data(), part);
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      line_writer::Wait wait = line_writer::wait_writable(fd_, wake_fd_);
      if (wait == line_writer::Wait::kWritable) continue;
      if (wait == line_writer::Wait::kStopped) {
        reason_ = line_writer::kStoppedReason;
        return false;
      }
    }
    // A zero-byte write or any other errno ends the line and breaks the writer.
    reason_ = n == 0 ? "the output took no bytes" : tempera::system_reason(errno);
    return false;
  }
  return true;
}

}  // namespace tp
