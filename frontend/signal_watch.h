// SIGINT, SIGTERM and SIGHUP turned into a stop request instead of the end of
// the process.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "interruption.h"

namespace tp {

// Blocks the watched signals in the calling thread, which every thread
// started later inherits, and starts one thread that waits for them
// (sigwait) and passes each to `interruption`. No signal handler runs, so
// nothing is called from a handler. A signal that was ignored when the watch
// began stays ignored and is not watched. Make it first in main, before
// gRPC starts threads of its own; stop() or the destructor ends the thread,
// and the signals stay blocked until the process exits or they are handled
// otherwise (exit_bound.h). `interruption` must outlive the watch.
class SignalWatch {
 public:
  explicit SignalWatch(Interruption& interruption);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Ends the thread; a signal that arrives later stays pending. Once is
  // enough; the destructor then does nothing.
  void stop();
  // The signals watched, or that were to be when no thread could be started
  // (they then keep their usual effect).
  const sigset_t& watched() const { return watched_; }

 private:
  static void* wait_for_signals(void* watch);

  Interruption& interruption_;
  sigset_t watched_;
  int wake_signal_ = 0;               // one watched signal, used to end the thread; 0 when none is watched
  std::atomic<bool> closing_{false};  // set before the wake signal is sent
  pthread_t thread_{};
};

}  // namespace tp
