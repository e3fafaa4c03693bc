// Work run in a child process, for libraries that do not check their input:
// a crash or a runaway loop inside them then ends the child, not the program.
//
// The child is forked from the calling process, so it sees the caller's
// memory as it was at the call; it gets default handlers for fatal signals,
// no core file, a CPU time limit and, outside sanitizer builds, an address
// space limit. The caller copies the child's output out of the child's memory
// into its own buffer (process_vm_readv, or through a socket where that is not
// allowed), so the caller's memory is never written by the child. Other
// threads of the caller are not copied into the child; the work must do
// nothing but compute (glibc keeps malloc usable after fork, other locks may
// be held).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tempera::internal {

struct IsolationLimits {
  unsigned cpu_seconds = 10;     // CPU time of the child (RLIMIT_CPU)
  unsigned wall_seconds = 20;    // the child is killed after this long
  std::size_t extra_memory = 0;  // address space beyond the caller's; 0 = no limit
};

// A few numbers the work reports back, whatever their meaning to the caller.
struct IsolatedRecord {
  std::int64_t words[4] = {};
};

struct IsolatedResult {
  enum End {
    kReturned,  // the work returned; `record` holds its report
    kCrashed,   // a signal ended the child; `signal` says which
    kTimedOut,  // the child ran out of CPU or wall-clock time
    kFailed,    // the child could not run the work (no memory, an exception)
  };
  End end = kFailed;
  int signal = 0;
  bool output_complete = false;  // the work returned true and all of its output arrived
  IsolatedRecord record;
};

// The work: writes up to the output size into `out` (fresh private memory of
// the child) and fills `record`; returns true when `out` is complete.
using IsolatedWork = bool (*)(void* context, void* out, IsolatedRecord& record);

// Runs `work(context, out, record)` in a child process and, when it returns
// true, copies its `output_bytes` bytes of output into `output`. Throws
// tempera::Error only when no child can be started.
IsolatedResult run_isolated(IsolatedWork work, void* context, void* output, std::size_t output_bytes,
                            const IsolationLimits& limits);

// The same for a callable `bool(void* out, IsolatedRecord& record)`.
template <typename F>
IsolatedResult run_isolated(F& work, void* output, std::size_t output_bytes, const IsolationLimits& limits) {
  return run_isolated([](void* f, void* out, IsolatedRecord& record) { return (*static_cast<F*>(f))(out, record); },
                      &work, output, output_bytes, limits);
}

}  // namespace tempera::internal
