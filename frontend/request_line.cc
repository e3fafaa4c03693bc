#include "request_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace tp::request_line {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr int kPrivatePipeBytes = 1 << 20;  // a wider look at a pipe; the system may give less

enum class Source { kFile, kPipe, kStreamSocket, kSeqPacketSocket, kDatagramSocket, kCanonicalTerminal, kOther };

Source source_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Source::kOther;
  if (S_ISREG(info.st_mode)) return ::lseek(fd, 0, SEEK_CUR) >= 0 ? Source::kFile : Source::kOther;
  if (S_ISFIFO(info.st_mode)) return Source::kPipe;
  if (S_ISSOCK(info.st_mode)) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return Source::kOther;
    if (type == SOCK_STREAM) return Source::kStreamSocket;
    return type == SOCK_SEQPACKET ? Source::kSeqPacketSocket : Source::kDatagramSocket;
  }
  termios settings{};
  if (S_ISCHR(info.st_mode) && ::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON)) {
    return Source::kCanonicalTerminal;
  }
  return Source::kOther;
}

// The descriptor read from, and the one that ends the wait when it becomes
// readable (-1 for none).
struct Input {
  int fd;
  int wake_fd = -1;
};

// Waits until `in.fd` has something to read, or its end; false when poll
// fails. Throws ReadInterrupted when the wake descriptor becomes readable
// first.
bool wait_readable(const Input& in) {
  pollfd entries[2] = {{in.fd, POLLIN, 0}, {in.wake_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(entries, in.wake_fd >= 0 ? 2 : 1, -1) > 0) {
      if (entries[1].revents != 0) throw ReadInterrupted();
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Runs `call` (a read-like system call) until it neither is interrupted nor
// finds a non-blocking descriptor empty. With a wake descriptor, each call
// is made only once the input has something (or its end) to give, so that
// none blocks. Returns its count, 0 at the end of input, -1 for a failure
// (also counted as the end of input).
template <typename Call>
ssize_t retrying(const Input& in, Call call) {
  if (in.wake_fd >= 0 && !wait_readable(in)) return -1;
  for (;;) {
    ssize_t n = call();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(in)) continue;
    return -1;
  }
}

ssize_t read_some(const Input& in, char* buffer, std::size_t size) {
  return retrying(in, [&] { return ::read(in.fd, buffer, size); });
}

// Reads exactly `size` bytes unless the input ends or fails first; returns
// how many were read.
std::size_t read_exactly(const Input& in, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read_some(in, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether a failed look says that the descriptor cannot be looked at this
// way, rather than that the input failed.
bool cannot_peek(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace
}  // namespace tp::request_line

namespace tp {

// Gathers a RequestLine: bytes are read straight into the room at its end
// and then kept.
class RequestLineBuilder {
 public:
  // Room for `count` more bytes at the end of the line.
  char* room(std::size_t count) {
    if (count > line_.capacity_ - line_.size_) grow(count);
    return line_.data_.get() + line_.size_;
  }
  // Keeps `count` bytes written into the room; `consumed` of input were
  // taken for them (one more than kept when a line feed ended the line).
  void keep(std::size_t count, std::size_t consumed) {
    line_.size_ += count;
    if (consumed > 0) any_input_ = true;
  }
  // The line, or nullopt when the input ended before its first byte.
  std::optional<RequestLine> finish() && {
    if (!any_input_) return std::nullopt;
    return std::move(line_);
  }

 private:
  static constexpr std::size_t kFirstCapacity = 4096;

  void grow(std::size_t count) {
    std::size_t capacity = std::max({line_.size_ + count, 2 * line_.capacity_, kFirstCapacity});
    void* data = std::realloc(line_.data_.get(), capacity);
    if (data == nullptr) throw std::bad_alloc();
    (void)line_.data_.release();
    line_.data_.reset(static_cast<char*>(data));
    line_.capacity_ = capacity;
  }

  RequestLine line_;
  bool any_input_ = false;
};

}  // namespace tp

namespace tp::request_line {
namespace {

// Where the line feed is among `count` bytes at `bytes`, or nullptr.
const char* find_feed(const char* bytes, std::size_t count) {
  return static_cast<const char*>(std::memchr(bytes, '\n', count));
}

// A seekable file: blocks, then the offset set back to just after the line
// feed.
std::optional<RequestLine> read_from_file(int fd) {
  RequestLineBuilder line;
  for (;;) {
    char* room = line.room(kBlockBytes);
    ssize_t n = read_some(Input{fd}, room, kBlockBytes);
    if (n <= 0) break;
    if (const char* feed = find_feed(room, static_cast<std::size_t>(n))) {
      const auto kept = static_cast<std::size_t>(feed - room);
      line.keep(kept, kept + 1);
      ::lseek(fd, -(n - static_cast<ssize_t>(kept) - 1), SEEK_CUR);
      break;
    }
    line.keep(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  return std::move(line).finish();
}

// The rest of the line, one byte per read.
std::optional<RequestLine> read_byte_by_byte(const Input& in, RequestLineBuilder line = {}) {
  for (;;) {
    char* room = line.room(1);
    if (read_some(in, room, 1) != 1) break;
    if (*room == '\n') {
      line.keep(0, 1);
      break;
    }
    line.keep(1, 1);
  }
  return std::move(line).finish();
}

// A descriptor whose waiting bytes can be looked at without consuming them:
// `peek` shows some of them (blocking until there are any; 0 at the end of
// input, -1 on failure); then exactly the bytes up to and including the line
// feed in view, or all of them when there is none, are consumed into the
// line. Where looking turns out to be refused, the rest goes byte by byte.
template <typename Peek>
std::optional<RequestLine> read_by_peeking(const Input& in, Peek peek) {
  RequestLineBuilder line;
  std::vector<char> view(kBlockBytes);
  for (;;) {
    ssize_t n = peek(view);
    if (n < 0 && cannot_peek(errno)) return read_byte_by_byte(in, std::move(line));
    if (n <= 0) break;
    const char* feed = find_feed(view.data(), static_cast<std::size_t>(n));
    const std::size_t take = feed ? static_cast<std::size_t>(feed - view.data()) + 1 : static_cast<std::size_t>(n);
    char* room = line.room(take);
    const std::size_t got = read_exactly(Input{in.fd}, room, take);  // bytes in view: no wait
    if (feed && got == take) {
      line.keep(take - 1, take);
      break;
    }
    line.keep(got, got);
    if (got < take) break;
  }
  return std::move(line).finish();
}

// Reads the next packet whole into the room at the end of `line`, growing
// the room until the packet fits, and keeps it there unkept; returns its
// size, 0 for an empty packet or the end of input, -1 for a failure. The
// size is learnt by looking (MSG_TRUNC gives a packet's whole size where the
// socket tells it; elsewhere a look that fills the room asks for more).
ssize_t read_packet(const Input& in, RequestLineBuilder& line, char*& room) {
  std::size_t capacity = kBlockBytes;
  for (;;) {
    room = line.room(capacity);
    const ssize_t size = retrying(in, [&] { return ::recv(in.fd, room, capacity, MSG_PEEK | MSG_TRUNC); });
    if (size < 0 && cannot_peek(errno)) return read_some(in, room, capacity);
    if (size <= 0) return size;
    if (static_cast<std::size_t>(size) < capacity) return read_some(in, room, capacity);
    capacity = std::max(static_cast<std::size_t>(size) + 1, 2 * capacity);
  }
}

// A packet socket: each read takes one packet whole, so the line is read a
// packet at a time and ends with the first packet that holds a line feed;
// the rest of that packet is lost with it. A datagram socket never reports
// the end of its input: when its first packet holds no line feed, that is
// taken for the end, and the input counts as empty.
std::optional<RequestLine> read_packets(const Input& in, bool datagrams) {
  RequestLineBuilder line;
  for (;;) {
    char* room = nullptr;
    const ssize_t n = read_packet(in, line, room);
    if (n <= 0) break;
    if (const char* feed = find_feed(room, static_cast<std::size_t>(n))) {
      line.keep(static_cast<std::size_t>(feed - room), static_cast<std::size_t>(n));
      break;
    }
    if (datagrams) return std::nullopt;
    line.keep(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  return std::move(line).finish();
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

  // Copies up to view.size() waiting bytes of the input into `view`, leaving
  // them there.
  ssize_t peek(const Input& in, std::vector<char>& view) {
    ssize_t n = retrying(in, [&] { return ::tee(in.fd, fds_[1], view.size(), 0); });
    if (n <= 0) return n;
    // Exactly `n` bytes wait in the private pipe.
    if (read_exactly(Input{fds_[0]}, view.data(), static_cast<std::size_t>(n)) == static_cast<std::size_t>(n)) return n;
    errno = EIO;
    return -1;
  }

 private:
  int fds_[2];
};

// A terminal in canonical mode hands over at most one line per read.
std::optional<RequestLine> read_from_terminal(const Input& in) {
  RequestLineBuilder line;
  for (;;) {
    char* room = line.room(kBlockBytes);
    ssize_t n = read_some(in, room, kBlockBytes);
    if (n <= 0) break;
    if (const char* feed = find_feed(room, static_cast<std::size_t>(n))) {
      line.keep(static_cast<std::size_t>(feed - room), static_cast<std::size_t>(n));
      break;
    }
    line.keep(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  return std::move(line).finish();
}

}  // namespace
}  // namespace tp::request_line

namespace tp {

std::optional<RequestLine> read_request_line(int fd, int wake_fd) {
  const request_line::Input in{fd, wake_fd};
  switch (request_line::source_of(fd)) {
    case request_line::Source::kFile:
      return request_line::read_from_file(fd);
    case request_line::Source::kPipe: {
      request_line::PrivatePipe pipe;
      if (!pipe.ok()) return request_line::read_byte_by_byte(in);
      return request_line::read_by_peeking(in, [&](std::vector<char>& view) { return pipe.peek(in, view); });
    }
    case request_line::Source::kStreamSocket:
      return request_line::read_by_peeking(in, [&](std::vector<char>& view) {
        return request_line::retrying(in, [&] { return ::recv(fd, view.data(), view.size(), MSG_PEEK); });
      });
    case request_line::Source::kSeqPacketSocket:
      return request_line::read_packets(in, /*datagrams=*/false);
    case request_line::Source::kDatagramSocket:
      return request_line::read_packets(in, /*datagrams=*/true);
    case request_line::Source::kCanonicalTerminal:
      return request_line::read_from_terminal(in);
    case request_line::Source::kOther:
      break;
  }
  return request_line::read_byte_by_byte(in);
}

}  // namespace tp
