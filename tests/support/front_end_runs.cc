#include "support/front_end_runs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/certificates.h"
#include "support/descriptor_reads.h"

namespace testing_support {
namespace {

// Everything `fd` holds from its start.
std::string file_contents(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

tp::FrontEndSetup trusting_setup(const std::string& temp_dir) {
  return {.trust_file = test_pki().ca_file, .temp_dir = temp_dir};
}

RunResult run_front_end_on_fd(int in_fd, const tp::FrontEndSetup& setup, int out_fd) {
  int memory = out_fd >= 0 ? -1 : memfd_create("response", MFD_CLOEXEC);
  if (out_fd < 0 && memory < 0) throw std::runtime_error("memfd_create failed");
  tp::LineWriter out(out_fd >= 0 ? out_fd : memory);
  std::ostringstream err;
  RunResult run;
  run.status = tp::run_front_end(in_fd, out, err, setup);
  run.err = err.str();
  if (memory >= 0) {
    run.out = file_contents(memory);
    close(memory);
  }
  return run;
}

RunResult run_front_end_on(const std::string& input, const tp::FrontEndSetup& setup, int out_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::thread writer([&input, fd = fds[1]] {
    for (std::size_t at = 0; at < input.size();) {
      ssize_t n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  RunResult run = run_front_end_on_fd(fds[0], setup, out_fd);
  run.unread = read_to_end(fds[0]);
  writer.join();
  close(fds[0]);
  return run;
}

}  // namespace testing_support
