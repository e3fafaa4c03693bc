// The gRPC side of CallOptions for one call: a client context that carries
// the deadline, and a stop callback that cancels the call from whatever
// thread requests the stop.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <optional>
#include <stop_token>

#include "tempera/call_options.h"

namespace tempera {

class CallControl {
 public:
  // The deadline, if any, is counted from here: make the control just
  // before the call.
  explicit CallControl(const CallOptions& options);
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // Not OK when the call must not start: the stop was already requested, or
  // the timeout is not positive. The status is the one the call would end
  // with.
  grpc::Status refusal() const;

  // The context to make the call with; a stop request cancels it.
  grpc::ClientContext& context() { return context_; }

  // Cancels the call now, as a stop request would, whether or not one came.
  void cancel() { context_.TryCancel(); }

  // The call's final status: CANCELLED when a stop was requested (whatever
  // the call's own status), and the client's own details when the deadline
  // passed.
  grpc::Status outcome(const grpc::Status& status) const;

 private:
  struct Cancel {
    grpc::ClientContext* context;
    void operator()() const noexcept { context->TryCancel(); }
  };

  grpc::Status deadline_exceeded() const;

  grpc::ClientContext context_;  // declared first: outlives the stop callback
  std::optional<std::chrono::nanoseconds> timeout_;
  std::stop_token stop_;
  std::optional<std::stop_callback<Cancel>> on_stop_;
};

}  // namespace tempera
