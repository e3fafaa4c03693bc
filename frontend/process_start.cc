#include "process_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tp::process_start {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A descriptor of no file type: an anonymous inode (an eventfd, an epoll
// set). None is ever handed over as a standard descriptor; one there was
// made in the place of a closed descriptor by a library's static
// initializer before main (gRPC's check for eventfd support leaves its
// eventfd open when it gets descriptor 0).
bool is_anonymous(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == 0;
}

// Opens /dev/null on `fd`, in the place of whatever is there.
void fill_with_null(int fd) {
  int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace
}  // namespace tp::process_start

namespace tp {

ProcessStart prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  ProcessStart start;
  for (int fd = 0; fd <= 2; ++fd) {
    if (process_start::is_open(fd) && !process_start::is_anonymous(fd)) continue;
    if (fd == 1) start.output_was_closed = true;
    process_start::fill_with_null(fd);
  }
  return start;
}

}  // namespace tp
