#include "ops/deadline_stop.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tp {

DeadlineStop::DeadlineStop(std::optional<Clock::time_point> deadline, std::function<void()> on_passed)
    : on_passed_(std::move(on_passed)) {
  if (!deadline) return;
  watch_ = std::jthread([this, due = *deadline](std::stop_token end) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The stop comes only once the due time has passed on this clock: what
    // it ends may then tell the deadline's end by the time.
    while (Clock::now() < due) {
      never.wait_until(lock, end, due, [] { return false; });
      if (end.stop_requested()) return;
    }
    source_.request_stop();
    if (on_passed_) on_passed_();
  });
}

}  // namespace tp
