#include "isolated_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "big_buffer.h"
#include "tempera/error.h"
#include "tempera/file_io.h"

// Present only when a sanitizer runtime is linked in (whether or not this file
// was built with it). Sanitizer runtimes call the callback when they find an
// error; libFuzzer sets it to save the input as a crash.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace tempera::internal {

namespace {

using Clock = std::chrono::steady_clock;

// What the child writes when the work returns: the record, and where its
// output lies in the child's memory.
struct Report {
  IsolatedRecord record;
  std::int64_t complete = 0;
  std::uint64_t output_address = 0;
};

// The caller's answer to a complete report: the output was copied (or is not
// wanted), or the child is to send it through the socket.
constexpr char kAnswerDone = 'd';
constexpr char kAnswerSend = 's';

// Exit statuses of a child that could not run the work.
constexpr int kExitNoMemory = 101;
constexpr int kExitThrew = 102;
constexpr int kExitSocket = 103;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// ---- In the child ----

// Every signal the caller handles goes back to its default action, so that a
// fault ends the child at once, whatever handlers the program, a sanitizer or
// libFuzzer installed.
void reset_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &default_action, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) {
      ::sigaction(sig, &default_action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
}

void set_limit(int resource, rlim_t value) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? value : std::min(value, limit.rlim_max);
  ::setrlimit(resource, &limit);
}

void set_limits(const IsolationLimits& limits, std::size_t address_space) {
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // SIGXCPU at the soft limit, SIGKILL a second later.
  struct rlimit cpu {};
  if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
    cpu.rlim_cur = limits.cpu_seconds;
    if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > cpu.rlim_cur + 1) cpu.rlim_max = cpu.rlim_cur + 1;
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  if (address_space != 0) set_limit(RLIMIT_AS, address_space);
}

bool write_all(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void child_main(IsolatedWork work, void* context, std::size_t output_bytes, int fd,
                             const IsolationLimits& limits, std::size_t address_space) {
  reset_signals();
  set_limits(limits, address_space);
  void* out = nullptr;
  Report report;
  try {
    out = allocate_fresh(output_bytes);
  } catch (...) {
    ::_exit(kExitNoMemory);
  }
  try {
    report.complete = work(context, out, report.record) ? 1 : 0;
  } catch (...) {
    ::_exit(kExitThrew);
  }
  report.output_address = reinterpret_cast<std::uintptr_t>(out);
  if (!write_all(fd, &report, sizeof report)) ::_exit(kExitSocket);
  if (report.complete == 0) ::_exit(0);
  // The caller copies the output out of this process's memory, then answers.
  char answer = kAnswerDone;
  ssize_t n;
  do {
    n = ::read(fd, &answer, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1 && answer == kAnswerSend && !write_all(fd, out, output_bytes)) ::_exit(kExitSocket);
  ::_exit(0);
}

// ---- In the caller ----

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The caller's address space in bytes, 0 when unknown.
std::size_t address_space_in_use() {
  Fd fd(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

enum class ReadEnd { kDone, kClosed, kTimedOut };

// Reads exactly `bytes` bytes from the non-blocking `fd` before `deadline`.
ReadEnd read_exactly(int fd, void* data, std::size_t bytes, Clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(fd, p, bytes);
    if (n > 0) {
      p += n;
      bytes -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return ReadEnd::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ReadEnd::kClosed;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ReadEnd::kTimedOut;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX))) == 0) return ReadEnd::kTimedOut;
  }
  return ReadEnd::kDone;
}

// Copies `bytes` bytes at `address` in the child into `output` in one step,
// without the child's help. False when the system does not allow it (ptrace
// restrictions, seccomp); the child then sends the bytes instead.
bool copy_from_child(pid_t pid, std::uint64_t address, void* output, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    iovec local{static_cast<char*>(output) + done, bytes - done};
    iovec remote{reinterpret_cast<void*>(address + done), bytes - done};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class WaitEnd { kReaped, kGone, kTimedOut };

// Reaps `pid` before `deadline`, polling: the child is done with its work by
// now (or has ended), so its exit is at most moments away.
WaitEnd reap_by(pid_t pid, int& status, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WaitEnd::kReaped;
    if (r < 0 && errno != EINTR) return WaitEnd::kGone;  // reaped elsewhere (SIGCHLD ignored)
    if (Clock::now() >= deadline) return WaitEnd::kTimedOut;
    if (r == 0) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
  }
}

void kill_and_reap(pid_t pid, int& status) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

IsolatedResult run_isolated(IsolatedWork work, void* context, void* output, std::size_t output_bytes,
                            const IsolationLimits& limits) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.wall_seconds);
  // A sanitizer runtime reserves terabytes of shadow memory; an address space
  // limit would only break it.
  const bool sanitized = __sanitizer_set_death_callback != nullptr;
  std::size_t address_space = 0;
  if (limits.extra_memory != 0 && !sanitized) {
    const std::size_t in_use = address_space_in_use();
    if (in_use != 0) address_space = in_use + output_bytes + kHugePage + limits.extra_memory;
  }

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw Error("cannot start a decoding process: " + system_reason(errno));
  }
  Fd socket(ends[0]);
  Fd childs_socket(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) throw Error("cannot start a decoding process: " + system_reason(errno));
  if (pid == 0) {
    ::close(ends[0]);
    child_main(work, context, output_bytes, ends[1], limits, address_space);
  }
  childs_socket.reset();
  ::fcntl(socket.get(), F_SETFL, O_NONBLOCK);

  IsolatedResult result;
  Report report;
  ReadEnd got = read_exactly(socket.get(), &report, sizeof report, deadline);
  const bool reported = got == ReadEnd::kDone;
  bool output_arrived = false;
  if (reported && report.complete != 0) {
    output_arrived = copy_from_child(pid, report.output_address, output, output_bytes);
    if (output_arrived) {
      ::send(socket.get(), &kAnswerDone, 1, MSG_NOSIGNAL);
    } else if (::send(socket.get(), &kAnswerSend, 1, MSG_NOSIGNAL) == 1) {
      got = read_exactly(socket.get(), output, output_bytes, deadline);
      output_arrived = got == ReadEnd::kDone;
    }
  }
  socket.reset();

  int status = 0;
  bool killed = got == ReadEnd::kTimedOut;
  WaitEnd waited = WaitEnd::kTimedOut;
  if (!killed) waited = reap_by(pid, status, deadline);
  if (waited == WaitEnd::kTimedOut) {
    kill_and_reap(pid, status);
    killed = true;
  }

  if (waited == WaitEnd::kGone) {
    // Its end is unknown; only what arrived counts.
    result.end = reported ? IsolatedResult::kReturned : IsolatedResult::kFailed;
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    const bool out_of_time = result.signal == SIGXCPU || (killed && result.signal == SIGKILL);
    result.end = out_of_time ? IsolatedResult::kTimedOut : IsolatedResult::kCrashed;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && reported) {
    result.end = IsolatedResult::kReturned;
  } else {
    result.end = IsolatedResult::kFailed;
  }
  if (result.end == IsolatedResult::kReturned) {
    result.record = report.record;
    result.output_complete = report.complete != 0 && output_arrived;
  }
  return result;
}

}  // namespace tempera::internal
