// Running a program as a child process with given standard input, capturing
// its output, exit status and what it left unread.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_result.h"

namespace testing_support {

// A run as a process: what every run leaves, and how the child ended.
struct ProcessResult : RunResult {
  int signal = 0;  // the signal that ended the child, if one did
  bool timed_out = false;
  long max_rss_kib = 0;    // the child's peak resident memory
  double cpu_seconds = 0;  // user and system time of the child and of the processes it waited for
};

// A limit set (soft and hard) in the child before the program starts, as
// {RLIMIT_FSIZE, 50 * 1024}.
struct ResourceLimit {
  int resource;
  unsigned long value;
};

struct ProcessOptions {
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;  // inherit when unset; the sanitizers'
                                                          // *_OPTIONS are passed on either way
  std::filesystem::path cwd;                              // inherit when empty
  double timeout_seconds = 30;
  std::vector<ResourceLimit> limits;
  std::vector<int> closed_fds;       // among 0, 1 and 2: closed when the program starts
  int stdout_fd = -1;                // when set, the child's standard output (out stays empty)
  std::vector<int> ignored_signals;  // ignored (SIG_IGN) when the program starts
  bool hold_input_open = false;      // the input stays open after `input` until the child exits
  // Called on a thread of its own with the child's process id once the child
  // is started, while its output is collected; run_process returns after it
  // has returned.
  std::function<void(pid_t)> while_running;
};

// The user and system time in `usage`, in seconds.
double processor_seconds(const rusage& usage);

// Waits, at most `bound`, until the main thread of process `pid` blocks
// `signal`; returns whether it did.
bool wait_until_blocked(pid_t pid, int signal, std::chrono::milliseconds bound);

// Waits, at most `bound`, until process `pid` has a child process of its
// own; returns whether it had one.
bool wait_for_child_process(pid_t pid, std::chrono::milliseconds bound);

// Feeds `input` through a pipe on the child's standard input (as fast as the
// child takes it) and closes the writing end, while collecting standard
// output and error until the child exits. The child inherits no descriptor
// besides 0, 1 and 2.
ProcessResult run_process(const std::filesystem::path& program, const std::string& input,
                          const ProcessOptions& options = {});

}  // namespace testing_support
