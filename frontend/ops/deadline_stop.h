// A stop source requested when a deadline passes: the run's "timeout" as a
// stop token, for the steps that end on one (a write to a slow reader, a
// decoding) rather than on a deadline of their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace tp {

class DeadlineStop {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches `deadline` on a thread of its own; unset, nothing is watched and
  // the stop is never requested. When the deadline passes, the stop is
  // requested and then `on_passed` (if any) is called, on that thread.
  explicit DeadlineStop(std::optional<Clock::time_point> deadline, std::function<void()> on_passed = {});
  // Ends the watch (the stop is not requested by that).
  ~DeadlineStop() = default;
  DeadlineStop(const DeadlineStop&) = delete;
  DeadlineStop& operator=(const DeadlineStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // Whether the deadline has passed and the stop been requested.
  bool passed() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::function<void()> on_passed_;
  std::jthread watch_;  // declared last: stopped and joined first
};

}  // namespace tp
