#include "call_control.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace tempera::call_control {
namespace {

// Deadlines further away than this are no deadline: adding them to the clock
// could overflow.
constexpr std::chrono::nanoseconds kLongestDeadline = std::chrono::hours(24 * 365 * 100);

// gRPC counts the deadline on a clock of its own, from a moment just after
// this one's: it may pass a little after deadline_, never much before.
constexpr std::chrono::milliseconds kDeadlineSlack(10);

const grpc::Status kStopped(grpc::StatusCode::CANCELLED, "cancelled by a stop request");

// Seconds in the shortest fixed-point decimal that reads back the same
// ("1.5", "30", "0.000001").
std::string seconds_text(std::chrono::nanoseconds timeout) {
  char text[64];
  double seconds = std::chrono::duration<double>(std::max(timeout, std::chrono::nanoseconds::zero())).count();
  auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

std::string no_answer_text(std::chrono::nanoseconds timeout) {
  return "no answer within " + seconds_text(timeout) + " s";
}

}  // namespace
}  // namespace tempera::call_control

namespace tempera {

RpcError timeout_failure(std::chrono::nanoseconds timeout) {
  return RpcError(StatusCode::DEADLINE_EXCEEDED, call_control::no_answer_text(timeout), ErrorCause::stopped);
}

CallControl::CallControl(const CallOptions& options)
    : timeout_(options.timeout), stop_(options.stop), idle_timeout_(options.idle_timeout) {
  using std::chrono::nanoseconds;
  const Clock::time_point start = Clock::now();
  last_heard_ = start;
  if (timeout_) {
    named_bound_ = *timeout_;
    if (*timeout_ <= nanoseconds::zero()) refused_ = true;
    if (*timeout_ <= call_control::kLongestDeadline) {
      bounded_ = true;
      deadline_ = start + std::max(*timeout_, nanoseconds::zero());
    }
  }
  if (options.deadline) {
    if (!timeout_) named_bound_ = std::max(*options.deadline - start, Clock::duration::zero());
    if (*options.deadline <= start) refused_ = true;
    if (*options.deadline - start <= call_control::kLongestDeadline) {
      bounded_ = true;
      deadline_ = std::min(deadline_, *options.deadline);
    }
  }
  if (bounded_ && !refused_) {
    context_.set_deadline(std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline_ - start));
  }
  // Runs at once, on this thread, when the stop was already requested.
  if (stop_.stop_possible()) on_stop_.emplace(stop_, Cancel{&context_});
  if (idle_timeout_ && *idle_timeout_ > nanoseconds::zero() && *idle_timeout_ <= call_control::kLongestDeadline) {
    watch_ = std::jthread([this](std::stop_token end) { watch(std::move(end)); });
  }
}

CallStatus CallControl::refusal() const {
  if (refused_) return {deadline_exceeded(), ErrorCause::stopped};
  if (stop_.stop_requested()) return {call_control::kStopped, ErrorCause::stopped};
  if (idle_timeout_ && *idle_timeout_ <= std::chrono::nanoseconds::zero()) {
    return {silence_exceeded(), ErrorCause::stopped};
  }
  return {};
}

void CallControl::heard() {
  if (!idle_timeout_) return;
  {
    std::lock_guard lock(idle_mutex_);
    last_heard_ = Clock::now();
    handling_ = false;
  }
  idle_changed_.notify_all();
}

void CallControl::handling() {
  if (!idle_timeout_) return;
  std::lock_guard lock(idle_mutex_);
  handling_ = true;
}

void CallControl::watch(std::stop_token end) {
  std::unique_lock lock(idle_mutex_);
  while (!end.stop_requested()) {
    if (handling_) {
      // Stands still until heard() ends the handling (or the call ends).
      idle_changed_.wait(lock, end, [this] { return !handling_; });
      continue;
    }
    const Clock::time_point due = last_heard_ + *idle_timeout_;
    if (Clock::now() >= due) {
      // A deadline that falls due first, or with it, is the call's own end.
      silence_ended_call_ = !bounded_ || due < deadline_;
      lock.unlock();
      context_.TryCancel();
      return;
    }
    // Wakes at the due time, or early when the call ends; a message heard
    // meanwhile moves the due time, read again on waking.
    idle_changed_.wait_until(lock, end, due, [] { return false; });
  }
}

CallStatus CallControl::outcome(const grpc::Status& status) const {
  // The deadline wins over whatever else ended the call at the same time.
  if ((!status.ok() || stop_.stop_requested()) && deadline_passed()) return {deadline_exceeded(), ErrorCause::stopped};
  // A stop requested before the call returned fails it, even when the answer
  // came first: the caller may have missed what came after the request.
  if (stop_.stop_requested()) return {call_control::kStopped, ErrorCause::stopped};
  {
    std::lock_guard lock(idle_mutex_);
    if (silence_ended_call_ && !status.ok()) return {silence_exceeded(), ErrorCause::stopped};
  }
  // A DEADLINE_EXCEEDED that came before the deadline is the server's own.
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && bounded_ &&
      Clock::now() + call_control::kDeadlineSlack >= deadline_) {
    return {deadline_exceeded(), ErrorCause::stopped};
  }
  return {status, ErrorCause::remote};
}

CallOptions CallControl::rest() const {
  // The same timeout names the bound in a failure; the deadline keeps it to
  // what is left.
  CallOptions rest{.timeout = timeout_, .idle_timeout = idle_timeout_, .stop = stop_};
  if (bounded_) rest.deadline = deadline_;
  return rest;
}

grpc::Status CallControl::silence_exceeded() const {
  return {grpc::StatusCode::DEADLINE_EXCEEDED,
          "no message from the server within " + call_control::seconds_text(*idle_timeout_) + " s"};
}

grpc::Status CallControl::deadline_exceeded() const {
  return {grpc::StatusCode::DEADLINE_EXCEEDED, call_control::no_answer_text(named_bound_)};
}

}  // namespace tempera
