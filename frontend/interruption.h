// A request to stop the run, made by a signal (or by a test in its place)
// or by the run's deadline, and the signal that made it.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>

namespace tp {

// Owns one stop source and one descriptor that becomes readable once the
// stop is requested, so that a thread blocked in poll() on the request line
// or on the output can see it. request() may be called from any thread, any
// number of times; only the first call counts.
class Interruption {
 public:
  // When no descriptor can be made (no file descriptor left), wake_fd() is
  // -1 and only the stop token serves. Throws only std::bad_alloc.
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Records `signal` (a signal number, above 0) and requests the stop: remote calls made with token()
  // are cancelled at once, and wake_fd() becomes readable.
  void request(int signal) noexcept;

  // The run's deadline has passed: requests the stop as request() does, but
  // records no signal (requested() stays false until one comes).
  void expire() noexcept;

  std::stop_token token() const noexcept { return source_.get_token(); }
  // Whether a signal requested the stop.
  bool requested() const noexcept { return signal_.load() != 0; }
  // Whether expire() requested the stop.
  bool expired() const noexcept { return expired_.load(); }
  // Readable (an eventfd) once the stop has been requested; -1 when there
  // is none.
  int wake_fd() const noexcept { return wake_fd_; }

  // "Cancelled by SIGTERM": the failure text of a run that the signal ended.
  std::string failure_text() const;

 private:
  std::stop_source source_;
  std::atomic<int> signal_{0};
  std::atomic<bool> expired_{false};
  int wake_fd_ = -1;
};

}  // namespace tp
