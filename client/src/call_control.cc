#include "call_control.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace tempera {
namespace {

// Deadlines further away than this are no deadline: adding them to the clock
// could overflow.
constexpr std::chrono::nanoseconds kLongestDeadline = std::chrono::hours(24 * 365 * 100);

const grpc::Status kStopped(grpc::StatusCode::CANCELLED, "cancelled by a stop request");

// Seconds in the shortest fixed-point decimal that reads back the same
// ("1.5", "30", "0.000001").
std::string seconds_text(std::chrono::nanoseconds timeout) {
  char text[64];
  double seconds = std::chrono::duration<double>(std::max(timeout, std::chrono::nanoseconds::zero())).count();
  auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

}  // namespace

CallControl::CallControl(const CallOptions& options) : timeout_(options.timeout), stop_(options.stop) {
  if (timeout_ && *timeout_ > std::chrono::nanoseconds::zero() && *timeout_ <= kLongestDeadline) {
    context_.set_deadline(std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(*timeout_));
  }
  // Runs at once, on this thread, when the stop was already requested.
  if (stop_.stop_possible()) on_stop_.emplace(stop_, Cancel{&context_});
}

grpc::Status CallControl::refusal() const {
  if (stop_.stop_requested()) return kStopped;
  if (timeout_ && *timeout_ <= std::chrono::nanoseconds::zero()) return deadline_exceeded();
  return grpc::Status::OK;
}

grpc::Status CallControl::outcome(const grpc::Status& status) const {
  // A stop requested before the call returned fails it, even when the answer
  // came first: the caller may have missed what came after the request.
  if (stop_.stop_requested()) return kStopped;
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && timeout_) return deadline_exceeded();
  return status;
}

grpc::Status CallControl::deadline_exceeded() const {
  return {grpc::StatusCode::DEADLINE_EXCEEDED, "no answer within " + seconds_text(*timeout_) + " s"};
}

}  // namespace tempera
