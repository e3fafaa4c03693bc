#include "request_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tp {
namespace {

// One read() that retries on EINTR; an error counts as end of input.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

bool is_seekable_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

std::optional<std::string> read_request_line(int fd) {
  std::string line;
  bool any = false;
  if (is_seekable_file(fd)) {
    char buffer[16384];
    for (;;) {
      ssize_t n = read_some(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      any = true;
      const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
      if (end) {
        line.append(buffer, static_cast<std::size_t>(end - buffer));
        ::lseek(fd, -(n - (end - buffer) - 1), SEEK_CUR);
        return line;
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
  } else {
    char c;
    while (read_some(fd, &c, 1) == 1) {
      any = true;
      if (c == '\n') return line;
      line += c;
    }
  }
  if (!any) return std::nullopt;
  return line;
}

}  // namespace tp
