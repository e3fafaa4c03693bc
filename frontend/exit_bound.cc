/*
 * Arms a last-resort end of the process. A signal handler that only calls _exit with the stored
 * status is installed for the given signals and for SIGALRM. A one-shot real-time timer then
 * raises SIGALRM after the bound.
 */
#include "exit_bound.h"

#include <sys/time.h>
#include <unistd.h>

namespace tp::exit_bound {
namespace {

// The status the handler ends the process with.
volatile sig_atomic_t answered_status = 1;

// Only _exit is called because it is async-signal-safe. It ends the process without running
// destructors, whatever the other threads hold.
void end_now(int) { ::_exit(answered_status); }

}  // namespace
}  // namespace tp::exit_bound

namespace tp {

void bound_the_exit(int status, std::chrono::milliseconds bound, const sigset_t& signals) {
  exit_bound::answered_status = status;
  struct sigaction action {};
  action.sa_handler = exit_bound::end_now;
  // The full mask blocks every other signal while the handler runs, so a second signal cannot
  // interrupt it.
  sigfillset(&action.sa_mask);
  sigset_t handled = signals;
  sigaddset(&handled, SIGALRM);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&handled, signal) == 1) ::sigaction(signal, &action, nullptr);
  }
  // Splits the bound into seconds and microseconds: 1500 ms is 1 s and 500000 µs. A zero bound
  // becomes 1 µs, because a zero it_value would disarm the timer instead of firing it at once.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(micros / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

}  // namespace tp
