/*
 * Turns the watched signals into interruption requests on a thread of its own: the constructor
 * blocks each watched signal not already ignored and starts a thread looping on sigwait; stop()
 * raises the closing flag, sends one watched signal to that thread so its sigwait returns, and
 * joins it.
 */
#include "signal_watch.h"

namespace tp::signal_watch {
namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

bool ignored_now(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace
}  // namespace tp::signal_watch

namespace tp {

SignalWatch::SignalWatch(Interruption& interruption) : interruption_(interruption) {
  sigemptyset(&watched_);
  for (int signal : signal_watch::kWatched) {
    if (signal_watch::ignored_now(signal)) continue;
    sigaddset(&watched_, signal);
    // The first signal watched doubles as the wake signal that stop() sends.
    if (wake_signal_ == 0) wake_signal_ = signal;
  }
  if (wake_signal_ == 0) return;
  ::pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
  if (::pthread_create(&thread_, nullptr, &SignalWatch::wait_for_signals, this) != 0) {
    // No thread to wait: the signals keep their usual effect.
    ::pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
    wake_signal_ = 0;
  }
}

SignalWatch::~SignalWatch() { stop(); }

void SignalWatch::stop() {
  if (wake_signal_ == 0) return;
  // Stored before the wake signal goes out, so the woken thread returns instead of passing it on
  // as a request.
  closing_.store(true);
  ::pthread_kill(thread_, wake_signal_);
  ::pthread_join(thread_, nullptr);
  wake_signal_ = 0;
}

void* SignalWatch::wait_for_signals(void* self) {
  auto& watch = *static_cast<SignalWatch*>(self);
  for (;;) {
    int signal = 0;
    if (::sigwait(&watch.watched_, &signal) != 0) continue;
    if (watch.closing_.load()) return nullptr;
    watch.interruption_.request(signal);
  }
}

}  // namespace tp
