// Work run in a child process, for libraries that do not check their input:
// a crash, a runaway loop or a runaway allocation inside them then ends the
// child, not the program.
//
// Before forking, the caller maps one region shared with the child; the child
// runs the work, which writes its output there, records how the work ended
// and exits. The caller waits for the exit (pidfd and poll, up to a deadline,
// after which the child is killed; where no pidfd can be had, waitpid polled
// with short sleeps) and copies the output into its own buffer
// only after a clean exit (or, when SIGCHLD is ignored and the exit cannot be
// seen, once the work has returned), so the caller's memory is never written
// by the child. The child is forked from the calling thread, so it sees the
// caller's memory as it was at the call but none of its other threads: the
// work must do nothing but compute (glibc keeps malloc usable after fork,
// other locks may be held). In the child every handled signal and every fatal
// one takes its default action; it gets no core file, a CPU time limit and a
// bound on the memory it can allocate (RLIMIT_DATA, which unlike an address
// space limit also works under the sanitizers). The child is killed when the
// calling thread ends (the program killed, too), and holds none of the
// caller's descriptors: its standard input, output and error are /dev/null
// and every other descriptor is closed, so the work can open nothing it was
// given and a host waiting for the end of a pipe never waits for a child.
//
// When a sanitizer runtime is linked in (sanitizer and fuzz builds), the
// child's standard error is kept in memory instead, and an abnormal end of
// the child in the program's own code, such as a sanitizer report or a
// fault, ends the caller with abort() after passing on the child's report,
// as the same error would have in process (libFuzzer then keeps the input).
// Inside an UncheckedCall, which marks a call into an uninstrumented library,
// it is that library's failure and an ordinary result, as in every build.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <utility>

namespace tempera {

struct IsolationLimits {
  unsigned cpu_seconds = 10;     // CPU time of the child (RLIMIT_CPU)
  unsigned wall_seconds = 20;    // the child is killed after this long
  std::size_t extra_memory = 0;  // memory the child may allocate beyond the caller's; 0 = no limit
  // The caller's own deadline: the child is killed there, if that comes
  // before its own bounds; past it, no child is started.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct IsolatedResult {
  enum End {
    kReturned,      // the work returned `code`; when 0, the output was copied
    kCrashed,       // a signal (`signal`) ended the child, or a sanitizer did inside an UncheckedCall (`signal` 0)
    kTimedOut,      // the child ran out of CPU or wall-clock time
    kStopped,       // a stop was requested: the child was killed, or never started
    kPastDeadline,  // the caller's deadline passed first: the child was killed, or never started
    kFailed,        // the child could not finish the work (it threw, or could not be waited for)
  };
  End end = kFailed;
  int signal = 0;
  int code = 0;
};

// The work: writes its output, `output_bytes` bytes, at `out` and returns 0
// when it is complete, or a nonzero code of its own.
using IsolatedWork = int (*)(void* context, void* out);

// Opens a descriptor that becomes readable when process `pid` ends
// (pidfd_open); -1 with errno set when it cannot.
using PidfdOpener = int (*)(pid_t pid);
int open_pidfd(pid_t pid);

// Runs `work(context, out)` in a child process and, when it returns 0, copies
// its output into `output`. A stop request on `stop` kills the child at once
// (from whatever thread requests it) and the result is kStopped, also when
// the work had just returned; a token stopped before the call starts no
// child. `open` is how the wait gets its pidfd: when it fails, the child is
// waited for by polling waitpid, with the same deadline and stop. Throws
// tempera::Error only when no child can be started.
IsolatedResult run_isolated(IsolatedWork work, void* context, void* output, std::size_t output_bytes,
                            const IsolationLimits& limits, std::stop_token stop = {}, PidfdOpener open = open_pidfd);

// Throws the tempera::Error (cause stopped) of a result that a stop or the
// deadline ended; returns for every other result.
void throw_if_cut_short(const IsolatedResult& result);

// The same for a callable `int(void* out)`.
template <typename F>
IsolatedResult run_isolated(F& work, void* output, std::size_t output_bytes, const IsolationLimits& limits,
                            std::stop_token stop = {}, PidfdOpener open = open_pidfd) {
  return run_isolated([](void* f, void* out) { return (*static_cast<F*>(f))(out); }, &work, output, output_bytes,
                      limits, std::move(stop), open);
}

// Marks, while it lives in the work, a call into a library that is not built
// with the sanitizers: an abnormal end of the child there (a fault, or a
// report from a sanitizer's allocator or interceptors) is the library's
// failure. Does nothing outside a child.
class UncheckedCall {
 public:
  UncheckedCall();
  ~UncheckedCall();
  UncheckedCall(const UncheckedCall&) = delete;
  UncheckedCall& operator=(const UncheckedCall&) = delete;
};

}  // namespace tempera
