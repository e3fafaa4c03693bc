#include "isolated_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/signal_name.h"

// Present only when a sanitizer runtime is linked in. The runtime calls the
// callback when it has reported an error, before it ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace tempera::isolated_call {
namespace {

using Clock = std::chrono::steady_clock;

// The start of the shared region; the output follows it. `returned` stays 0
// when the work throws.
struct ChildStatus {
  std::atomic<std::int32_t> returned{0};
  std::atomic<std::int32_t> code{0};
  std::atomic<std::int32_t> in_unchecked_call{0};
};
constexpr std::size_t kOutputOffset = 64;
static_assert(sizeof(ChildStatus) <= kOutputOffset);

// The child's exit status after a sanitizer report. In a sanitizer build any
// status but 0 is taken for one: a runtime that does not call this process's
// callback (a separate UBSan runtime) exits with a status of its own.
constexpr int kExitSanitizerReport = 86;

// Signals that end a process by default and may be ignored; they are made
// fatal again in the child.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};

// The status in the shared region, in the child only.
ChildStatus* child_status = nullptr;

bool sanitized() { return __sanitizer_set_death_callback != nullptr; }

// ---- In the child ----

// Every handled signal and every fatal one goes back to its default action,
// so that a fault ends the child at once, whatever handlers the program, a
// sanitizer or libFuzzer installed; a sanitizer report ends it with
// kExitSanitizerReport.
void reset_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    const bool fatal = std::find(std::begin(kFatalSignals), std::end(kFatalSignals), sig) != std::end(kFatalSignals);
    if (fatal || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_IGN) {
      ::sigaction(sig, &default_action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (sanitized()) __sanitizer_set_death_callback([] { ::_exit(kExitSanitizerReport); });
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = std::min(soft, limit.rlim_max);
  limit.rlim_max = std::min(hard, limit.rlim_max);
  ::setrlimit(resource, &limit);
}

// `fd` moved to 3 or above (the old number stays open), or -1.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  return ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
}

// Leaves the child none of the caller's descriptors: standard input, output
// and error become /dev/null (standard error `report_fd` instead when it is
// not -1), everything else is closed. A host waiting for the end of a pipe
// that it gave the program then never waits for the child.
void leave_callers_descriptors(int report_fd) {
  report_fd = above_standard(report_fd);
  const int null_fd = above_standard(::open("/dev/null", O_RDWR));
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const int source = fd == STDERR_FILENO && report_fd >= 0 ? report_fd : null_fd;
    if (source < 0 || ::dup2(source, fd) < 0) ::close(fd);
  }
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) == 0) return;
  struct rlimit open_files {};
  rlim_t end = 1 << 16;
  if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY) {
    end = std::min<rlim_t>(open_files.rlim_cur, rlim_t{1} << 20);
  }
  for (rlim_t fd = STDERR_FILENO + 1; fd < end; ++fd) ::close(static_cast<int>(fd));
}

// The exit status of a child whose caller had already ended when it could
// ask to end with it.
constexpr int kExitOrphaned = 87;

[[noreturn]] void child_main(IsolatedWork work, void* context, void* region, const IsolationLimits& limits,
                             std::size_t data_limit, pid_t caller, int report_fd) {
  // The child ends with the caller's thread, killed or not. A caller that
  // ended before this took effect has left the child to another parent.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != caller) ::_exit(kExitOrphaned);
  child_status = static_cast<ChildStatus*>(region);
  leave_callers_descriptors(report_fd);
  reset_signals();
  set_limit(RLIMIT_CORE, 0, RLIM_INFINITY);
  set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);  // SIGXCPU, then SIGKILL
  if (data_limit != 0) set_limit(RLIMIT_DATA, data_limit, RLIM_INFINITY);
  try {
    child_status->code = work(context, static_cast<char*>(region) + kOutputOffset);
    child_status->returned = 1;
  } catch (...) {
  }
  ::_exit(0);
}

// ---- In the caller ----

// Private writable memory of this process in bytes (data and stack), 0 when
// unknown.
std::size_t data_in_use() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const char* field = text;  // size resident shared text lib data dt
  for (int i = 0; i < 5 && field != nullptr; ++i) field = std::strchr(field + 1, ' ');
  if (field == nullptr) return 0;
  return std::strtoull(field, nullptr, 10) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class SharedRegion {
 public:
  explicit SharedRegion(std::size_t bytes)
      : bytes_(bytes), data_(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (data_ == MAP_FAILED) {
      throw Error("cannot start a decoding process: " + system_reason(errno), ErrorCause::resource);
    }
  }
  ~SharedRegion() { ::munmap(data_, bytes_); }
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;
  void* data() const { return data_; }

 private:
  std::size_t bytes_;
  void* data_;
};

struct ChildEnd {
  bool known = false;  // false when the child was reaped elsewhere (SIGCHLD ignored) or not waited for
  int status = 0;      // as from waitpid
  bool timed_out = false;
  bool stopped = false;  // a stop request killed it (or came while it ended)
};

// Reaps the child, however long that takes (it has been killed, or has
// ended); false when it was reaped elsewhere.
bool reap(pid_t pid, int& status) {
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == pid;
}

// Waits on the pidfd until the child ends, killing it at `deadline` or on a
// stop request, and reaps it.
ChildEnd wait_with_pidfd(pid_t pid, int pidfd, Clock::time_point deadline, const std::stop_token& stop) {
  ChildEnd end;
  std::atomic<bool> stopped{false};
  {
    // Runs on the thread that requests the stop, or here when it already
    // was; the pidfd stays open until the callback is gone.
    std::stop_callback on_stop(stop, [&stopped, pidfd]() noexcept {
      stopped.store(true);
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    });
    pollfd entry{pidfd, POLLIN, 0};
    int ready;
    do {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX))) : 0;
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 && !stopped.load()) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      end.timed_out = true;
    }
  }
  ::close(pidfd);
  end.stopped = stopped.load();
  end.known = reap(pid, end.status);
  return end;
}

// The longest sleep between two looks at a child waited for without a
// pidfd: a stop request is seen within it.
constexpr auto kLongestPause = std::chrono::milliseconds(50);

// Waits for the child by polling waitpid, with sleeps that grow from a
// millisecond, killing it at `deadline` or on a stop request, and reaps it.
// The child is killed by its pid only while waitpid still reports it
// running; a program that ignores SIGCHLD has it reaped by the kernel as
// soon as it ends, and waitpid then reports no child.
ChildEnd wait_with_waitpid(pid_t pid, Clock::time_point deadline, const std::stop_token& stop) {
  ChildEnd end;
  Clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &end.status, WNOHANG);
    if (reaped == pid) {
      end.known = true;
      break;
    }
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) break;  // reaped elsewhere
    const Clock::time_point now = Clock::now();
    end.stopped = stop.stop_requested();
    end.timed_out = !end.stopped && now >= deadline;
    if (end.stopped || end.timed_out) {
      ::kill(pid, SIGKILL);
      end.known = reap(pid, end.status);
      break;
    }
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(2 * pause, kLongestPause);
  }
  return end;
}

// Waits for the child to end, killing it at `deadline` or on a stop request,
// and reaps it.
ChildEnd wait_for(pid_t pid, Clock::time_point deadline, const std::stop_token& stop, PidfdOpener open) {
  const int pidfd = open(pid);
  if (pidfd >= 0) return wait_with_pidfd(pid, pidfd, deadline, stop);
  return wait_with_waitpid(pid, deadline, stop);
}

// What the child wrote to its standard error (a sanitizer's report), in a
// sanitizer build; -1 when there is none to keep.
class ReportFile {
 public:
  ReportFile() : fd_(sanitized() ? ::memfd_create("isolated-call-report", MFD_CLOEXEC) : -1) {}
  ~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  int fd() const { return fd_; }

  // Copies the report to this process's standard error.
  void pass_on() const {
    if (fd_ < 0) return;
    char buffer[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      at += n;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += w;
      }
    }
  }

 private:
  int fd_;
};

// An abnormal end of the child in the program's own code, in a sanitizer
// build: ends this process as the same error would have in process.
[[noreturn]] void end_with_childs_error(int sig, const ReportFile& report) {
  report.pass_on();
  std::string text = "isolated call: the child process ";
  if (sig != 0) {
    text += "died of " + signal_name(sig);
  } else {
    text += "ended with a sanitizer report (above)";
  }
  text += " outside an unchecked library call; aborting\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  std::abort();
}

}  // namespace
}  // namespace tempera::isolated_call

namespace tempera {

UncheckedCall::UncheckedCall() {
  if (isolated_call::child_status != nullptr) isolated_call::child_status->in_unchecked_call = 1;
}

UncheckedCall::~UncheckedCall() {
  if (isolated_call::child_status != nullptr) isolated_call::child_status->in_unchecked_call = 0;
}

int open_pidfd(pid_t pid) {
  // Through syscall(): glibc 2.36 declares its wrappers without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

IsolatedResult run_isolated(IsolatedWork work, void* context, void* output, std::size_t output_bytes,
                            const IsolationLimits& limits, std::stop_token stop, PidfdOpener open) {
  IsolatedResult result;
  if (stop.stop_requested()) {
    result.end = IsolatedResult::kStopped;
    return result;
  }
  const auto own_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds);
  const bool callers_first = limits.deadline && *limits.deadline < own_deadline;
  const auto deadline = callers_first ? *limits.deadline : own_deadline;
  if (callers_first && deadline <= std::chrono::steady_clock::now()) {
    result.end = IsolatedResult::kPastDeadline;
    return result;
  }
  std::size_t data_limit = 0;
  if (limits.extra_memory != 0) {
    const std::size_t in_use = isolated_call::data_in_use();
    if (in_use != 0) data_limit = in_use + limits.extra_memory;
  }
  isolated_call::SharedRegion region(isolated_call::kOutputOffset + output_bytes);
  const isolated_call::ReportFile report;
  const pid_t caller = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw Error("cannot start a decoding process: " + system_reason(errno), ErrorCause::resource);
  if (pid == 0) isolated_call::child_main(work, context, region.data(), limits, data_limit, caller, report.fd());

  const isolated_call::ChildEnd end = isolated_call::wait_for(pid, deadline, stop, open);
  const auto& status = *static_cast<const isolated_call::ChildStatus*>(region.data());
  const bool exited = end.known && WIFEXITED(end.status);
  const bool clean_exit = exited && WEXITSTATUS(end.status) == 0;
  result.signal = end.known && WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0;
  if (end.stopped) {
    result.end = IsolatedResult::kStopped;
  } else if (end.timed_out && !exited && callers_first && result.signal != SIGXCPU) {
    result.end = IsolatedResult::kPastDeadline;
  } else if (result.signal == SIGXCPU || (end.timed_out && !exited)) {
    result.end = IsolatedResult::kTimedOut;
  } else if (result.signal != 0 ||
             (exited && !clean_exit && isolated_call::sanitized())) {  // a fault or a sanitizer report
    if (isolated_call::sanitized() && status.in_unchecked_call == 0)
      isolated_call::end_with_childs_error(result.signal, report);
    result.end = IsolatedResult::kCrashed;
  } else if ((clean_exit || !end.known) && status.returned != 0) {
    result.end = IsolatedResult::kReturned;
    result.code = status.code;
    if (result.code == 0 && output_bytes != 0) {
      std::memcpy(output, static_cast<const char*>(region.data()) + isolated_call::kOutputOffset, output_bytes);
    }
  }
  return result;
}

void throw_if_cut_short(const IsolatedResult& result) {
  if (result.end == IsolatedResult::kStopped) throw Error("decoding cancelled by a stop request", ErrorCause::stopped);
  if (result.end == IsolatedResult::kPastDeadline) {
    throw Error("decoding did not finish before the deadline", ErrorCause::stopped);
  }
}

}  // namespace tempera
