#include "process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tp {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens /dev/null on `fd`, which is closed: open() takes the lowest free
// number, and every lower one is open by now.
void fill_with_null(int fd) {
  int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace

ProcessStart prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  ProcessStart start;
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    if (fd == 1) start.output_was_closed = true;
    fill_with_null(fd);
  }
  return start;
}

}  // namespace tp
