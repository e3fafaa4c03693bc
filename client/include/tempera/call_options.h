// CallOptions: a bound on how long one remote call may take, and a way to
// cancel it while it runs.
//
// An aggregate with its defaults in place, passed by const reference as the
// last argument of a TemperaClient call; designated initializers read well:
//   client.echo("hi", {.timeout = std::chrono::seconds(5), .stop = source.get_token()});
// The call reads the options while it runs and keeps nothing afterwards; the
// caller owns the stop source. A stop may be requested from any thread,
// from a signal-waiting thread or from a callback of the call itself.
// When a deadline (`timeout`, `deadline`) has passed by the time a call
// ends, it names the failure, before the idle bound and a stop request.
//
// Threads: calls only read their options; one value may serve calls on
// several threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "tempera/error.h"

namespace tempera {

struct CallOptions {
  // Bounds the call from its start (connecting and the TLS handshake
  // included) to its last message. When it passes, the call is cancelled and
  // fails with DeadlineError (an RpcError DEADLINE_EXCEEDED, cause stopped),
  // details "no answer within <t> s".
  // Zero or less fails the call that way before anything is sent. Unset (the
  // default): no bound, the call waits as long as the server takes.
  std::optional<std::chrono::nanoseconds> timeout = {};

  // Bounds the silence of the server: from the call's start (connecting
  // counts as silence) and from each message of a response stream, the next
  // must come within this time; the time the stream's callbacks take over a
  // message is not counted (they wait on the caller, not on the server).
  // When it does not, the call is cancelled (the server sees the
  // cancellation) and fails with DeadlineError, details "no message from the
  // server within <t> s".
  // For a call with one answer it bounds the call as `timeout` does. Both
  // may be set: whichever passes first ends the call. Zero or less fails
  // the call before anything is sent. Unset (the default): no bound.
  std::optional<std::chrono::nanoseconds> idle_timeout = {};

  // A moment by which the call must be over, for a caller whose several
  // calls share one bound: the call ends at this moment or at its `timeout`,
  // whichever comes first, and fails as a passed `timeout` does:
  // DeadlineError, details "no answer within <t> s", where t is
  // `timeout` when it is set (the bound the caller gave) and the time from
  // the call's start to the deadline otherwise. A deadline that has passed
  // fails the call before anything is sent. When it passes as the idle bound
  // does, or as a stop request comes, the call fails as the deadline has it.
  // Unset (the default): no such moment.
  std::optional<std::chrono::steady_clock::time_point> deadline = {};

  // A stop request on this token's source cancels the call at once (the
  // server sees the cancellation); the call then fails with StoppedError (an
  // RpcError CANCELLED, cause stopped), details "cancelled by a stop
  // request", also when its answer came in just before. A token whose stop was requested before the call
  // fails it before anything is sent; one requested after the call has
  // returned changes nothing. Default: a token that is never stopped.
  std::stop_token stop = {};
};

// The failure of a call that `timeout` ended: RpcError DEADLINE_EXCEEDED,
// details "no answer within <t> s" (t in the shortest decimal that reads
// back, as "1.5" or "30"), cause stopped. For a caller whose own steps share
// the bound of its calls and should fail in the same words.
RpcError timeout_failure(std::chrono::nanoseconds timeout);

}  // namespace tempera
