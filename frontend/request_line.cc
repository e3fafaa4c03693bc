#include "request_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tp {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr int kPrivatePipeBytes = 1 << 20;  // a wider look at a pipe; the system may give less

enum class Source { kFile, kPipe, kStreamSocket, kCanonicalTerminal, kOther };

Source source_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Source::kOther;
  if (S_ISREG(info.st_mode)) return ::lseek(fd, 0, SEEK_CUR) >= 0 ? Source::kFile : Source::kOther;
  if (S_ISFIFO(info.st_mode)) return Source::kPipe;
  if (S_ISSOCK(info.st_mode)) {
    int type = 0;
    socklen_t length = sizeof type;
    bool stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
    return stream ? Source::kStreamSocket : Source::kOther;
  }
  termios settings{};
  if (S_ISCHR(info.st_mode) && ::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON)) {
    return Source::kCanonicalTerminal;
  }
  return Source::kOther;
}

// Waits until `fd` has something to read, or its end; false when poll fails.
bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) > 0) return true;
    if (errno != EINTR) return false;
  }
}

// Runs `call` (a read-like system call) until it neither is interrupted nor
// finds a non-blocking descriptor empty. Returns its count, 0 at the end of
// input, -1 for a failure (also counted as the end of input).
template <typename Call>
ssize_t retrying(int fd, Call call) {
  for (;;) {
    ssize_t n = call();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd)) continue;
    return -1;
  }
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  return retrying(fd, [&] { return ::read(fd, buffer, size); });
}

// Reads exactly `size` bytes unless the input ends or fails first; returns
// how many were read.
std::size_t read_exactly(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read_some(fd, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The line being gathered: whether any byte came, and what came.
struct Line {
  std::string text;
  bool any = false;

  std::optional<std::string> result() && {
    if (!any) return std::nullopt;
    return std::move(text);
  }
};

// A seekable file: blocks, then the offset set back to just after the line
// feed.
std::optional<std::string> read_from_file(int fd) {
  Line line;
  std::vector<char> buffer(kBlockBytes);
  for (;;) {
    ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    line.any = true;
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)));
    if (end) {
      line.text.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
      ::lseek(fd, -(n - (end - buffer.data()) - 1), SEEK_CUR);
      return std::move(line.text);
    }
    line.text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::move(line).result();
}

// The rest of the line, one byte per read.
std::optional<std::string> read_byte_by_byte(int fd, Line line = {}) {
  char c;
  while (read_some(fd, &c, 1) == 1) {
    line.any = true;
    if (c == '\n') return std::move(line.text);
    line.text += c;
  }
  return std::move(line).result();
}

// Whether a failed look says that the descriptor cannot be looked at this
// way, rather than that the input failed.
bool cannot_peek(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A descriptor whose waiting bytes can be looked at without consuming them:
// `peek` shows some of them (blocking until there are any; 0 at the end of
// input, -1 on failure); then exactly the bytes up to and including the line
// feed in view, or all of them when there is none, are consumed into the
// line. Where looking turns out to be refused, the rest goes byte by byte.
template <typename Peek>
std::optional<std::string> read_by_peeking(int fd, Peek peek) {
  Line line;
  std::vector<char> view(kBlockBytes);
  for (;;) {
    ssize_t n = peek(view);
    if (n < 0 && cannot_peek(errno)) return read_byte_by_byte(fd, std::move(line));
    if (n <= 0) break;
    line.any = true;
    const char* feed = static_cast<const char*>(std::memchr(view.data(), '\n', static_cast<std::size_t>(n)));
    const std::size_t take = feed ? static_cast<std::size_t>(feed - view.data()) + 1 : static_cast<std::size_t>(n);
    const std::size_t start = line.text.size();
    line.text.resize(start + take);
    const std::size_t got = read_exactly(fd, line.text.data() + start, take);
    line.text.resize(start + got);
    if (got < take) break;
    if (feed) {
      line.text.pop_back();
      return std::move(line.text);
    }
  }
  return std::move(line).result();
}

// A private pipe into which tee(2) copies what waits in the input pipe.
class PrivatePipe {
 public:
  PrivatePipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    if (ok()) ::fcntl(fds_[1], F_SETPIPE_SZ, kPrivatePipeBytes);
  }
  ~PrivatePipe() {
    if (ok()) {
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
  }
  PrivatePipe(const PrivatePipe&) = delete;
  PrivatePipe& operator=(const PrivatePipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }

  // Copies up to view.size() waiting bytes of `fd` into `view`, leaving them
  // in `fd`.
  ssize_t peek(int fd, std::vector<char>& view) {
    ssize_t n = retrying(fd, [&] { return ::tee(fd, fds_[1], view.size(), 0); });
    if (n <= 0) return n;
    // Exactly `n` bytes wait in the private pipe.
    if (read_exactly(fds_[0], view.data(), static_cast<std::size_t>(n)) == static_cast<std::size_t>(n)) return n;
    errno = EIO;
    return -1;
  }

 private:
  int fds_[2];
};

// A terminal in canonical mode hands over at most one line per read.
std::optional<std::string> read_from_terminal(int fd) {
  Line line;
  std::vector<char> buffer(kBlockBytes);
  for (;;) {
    ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    line.any = true;
    const char* feed = static_cast<const char*>(std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)));
    const char* stop = feed ? feed : buffer.data() + n;
    line.text.append(buffer.data(), static_cast<std::size_t>(stop - buffer.data()));
    if (feed) return std::move(line.text);
  }
  return std::move(line).result();
}

}  // namespace

std::optional<std::string> read_request_line(int fd) {
  switch (source_of(fd)) {
    case Source::kFile:
      return read_from_file(fd);
    case Source::kPipe: {
      PrivatePipe pipe;
      if (!pipe.ok()) return read_byte_by_byte(fd);
      return read_by_peeking(fd, [&](std::vector<char>& view) { return pipe.peek(fd, view); });
    }
    case Source::kStreamSocket:
      return read_by_peeking(fd, [&](std::vector<char>& view) {
        return retrying(fd, [&] { return ::recv(fd, view.data(), view.size(), MSG_PEEK); });
      });
    case Source::kCanonicalTerminal:
      return read_from_terminal(fd);
    case Source::kOther:
      break;
  }
  return read_byte_by_byte(fd);
}

}  // namespace tp
