// The gRPC side of CallOptions for one call: a client context that carries
// the deadline, a stop callback that cancels the call from whatever thread
// requests the stop, and a watch thread that cancels it when the server
// stays silent too long. CallStatus: how a call ended.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "tempera/call_options.h"
#include "tempera/error.h"

namespace tempera {

// The status a call ended with, and who ended it: remote for the call's
// own status, stopped when the caller's options did (a stop request, the
// timeout or the idle bound).
struct CallStatus {
  grpc::Status status;
  ErrorCause cause = ErrorCause::remote;

  bool ok() const { return status.ok(); }
};

class CallControl {
 public:
  // The deadline, if any, is counted from here: make the control just
  // before the call.
  explicit CallControl(const CallOptions& options);
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // Not OK when the call must not start: the stop was already requested, or
  // the timeout or the idle bound is not positive. The status is the one the
  // call would end with (cause stopped).
  CallStatus refusal() const;

  // The context to make the call with; a stop request cancels it.
  grpc::ClientContext& context() { return context_; }

  // Cancels the call now, as a stop request would, whether or not one came.
  void cancel() { context_.TryCancel(); }

  // A message came from the server: the idle bound starts again.
  void heard();
  // A message came and the caller is handling it: the idle bound stands
  // still until heard() is called again, so that the time the caller takes
  // (a callback waiting on its own output, say) is no silence of the server.
  void handling();

  // The call's final status: the deadline's when it has passed and the call
  // failed or was stopped; CANCELLED when a stop was requested (whatever the
  // call's own status); the client's own details when the idle bound passed
  // (cause stopped); else `status` (cause remote), also a DEADLINE_EXCEEDED
  // that came before the deadline: the server's.
  CallStatus outcome(const grpc::Status& status) const;

  // The options of a further call made for the same operation: the same
  // timeout, ending at this call's deadline, the same idle bound and stop
  // token.
  CallOptions rest() const;

 private:
  struct Cancel {
    grpc::ClientContext* context;
    void operator()() const noexcept { context->TryCancel(); }
  };

  grpc::Status deadline_exceeded() const;
  grpc::Status silence_exceeded() const;
  // The watch thread: cancels the call once the server has been silent for
  // the idle bound.
  void watch(std::stop_token end);

  using Clock = std::chrono::steady_clock;

  bool deadline_passed() const { return bounded_ && Clock::now() >= deadline_; }

  grpc::ClientContext context_;  // declared first: outlives the stop callback
  std::optional<std::chrono::nanoseconds> timeout_;
  // The time the deadline's failure names: the timeout, or the time from the
  // start to the caller's deadline.
  std::chrono::nanoseconds named_bound_{};
  std::stop_token stop_;
  std::optional<std::stop_callback<Cancel>> on_stop_;

  std::optional<std::chrono::nanoseconds> idle_timeout_;
  bool bounded_ = false;                                   // a timeout or a deadline applies
  bool refused_ = false;                                   // a bound was spent before the start
  Clock::time_point deadline_ = Clock::time_point::max();  // the earlier of the two, on this clock
  mutable std::mutex idle_mutex_;
  std::condition_variable_any idle_changed_;
  Clock::time_point last_heard_;
  bool handling_ = false;            // the caller handles a message: the idle bound stands still
  bool silence_ended_call_ = false;  // the watch cancelled the call before the deadline
  std::jthread watch_;               // declared last: stopped and joined first
};

}  // namespace tempera
