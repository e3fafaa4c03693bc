// The program's standard output as a sequence of whole lines.
#pragma once

#include <string>
#include <string_view>

namespace tp {

// Writes lines to a file descriptor with write(2), nothing buffered: each
// line is handed to the system in full (over as many writes as the
// descriptor needs; a non-blocking one is waited for) before write_line
// returns, so a line that was written has left the program. The first line
// that cannot be written in full (an error, a reader gone, a full disk)
// breaks the writer: it and every later line are reported as failed, and
// reason() says why. SIGPIPE must be ignored for a gone reader to be reported
// rather than end the process. Does not own the descriptors. One thread.
class LineWriter {
 public:
  // With `wake_fd` (not -1), a write never waits once `wake_fd` is readable
  // (a stop was requested): a line that the descriptor cannot take at once
  // then fails, so that a reader that stopped reading cannot hold the run.
  // The line is then written in parts of at most PIPE_BUF bytes, each only
  // when poll() says the descriptor takes it.
  explicit LineWriter(int fd, int wake_fd = -1) : fd_(fd), wake_fd_(wake_fd) {}

  // Writes `line`, which ends with a line feed. Returns false when it could
  // not be written in full.
  [[nodiscard]] bool write_line(std::string_view line);

  bool failed() const { return !reason_.empty(); }
  // Why the writer broke, as "No space left on device"; empty while it works.
  const std::string& reason() const { return reason_; }

 private:
  int fd_;
  int wake_fd_;
  std::string reason_;
};

}  // namespace tp
