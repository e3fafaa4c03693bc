// What an op is: the row of the op table (op_table.h) that the run
// dispatches through, "describe" lists and the usage text shows, and what
// the run gives the op's handler.
#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "answer/protocol.h"
#include "answer/response.h"
#include "intake/request_members.h"
#include "ops/run_context.h"

namespace tempera {
class TemperaClient;
}

namespace tp {

struct Op;

// What an op is given by the run.
struct OpCall {
  const Op& op;  // its row
  const nlohmann::json& request;
  // The client for the request's host and port; null for an op that needs
  // no server.
  tempera::TemperaClient* client;
  const RunContext& run;
};

// An op returns its success response; it fails by throwing Failure
// (answer/failure.h), or any exception, which the run takes as as_failure
// (answer/failure_answer.h) does.
using OpHandler = Response (*)(const OpCall& call);

// Everything that differs between ops. A new op is a row of the table and
// its handler.
struct Op {
  std::string_view name;  // lower case; a request may use any letter case
  OpHandler handler;
  // Whether the op makes a remote call. One that does not is answered before
  // any client is made, and reads none of the members that every server op
  // reads ("host", "timeout", ...).
  bool needs_server;
  // The unknown-op failure of a protocol names the ops listed from that
  // protocol on: protocol 1's text is fixed (hosts compare it whole) and
  // names only the ops it had at first.
  Protocol listed_from;
  // The first protocol in which the op runs; in an earlier one its name is
  // an unknown op.
  Protocol runs_from = Protocol::v1;
  // The members the op reads besides those that every op or every server op
  // reads (request_members.h), as "describe" lists them. Only an op that
  // reads "dry_run" takes one; the others refuse it.
  std::span<const MemberOf<>> members = {};
  // What the text of a failed remote call follows in the op's failure
  // answers ("Model list failed: "); empty for nothing.
  std::string_view failure_prefix = {};
  // The usage text: what the op does, and the members of its example request
  // after "op" (`with_address` adds "host" and "port" with their defaults).
  std::string_view summary;
  std::string_view example_members = {};
  bool with_address = false;

  // Whether the op reads `member`: by the member's scope, or because its
  // row lists it.
  bool reads(const RequestMember& member) const;
};

// Throws the failure of the op's remote call `e` (prefixed_failure,
// answer/failure_answer.h): its code and field, its text after the row's
// failure_prefix with the client's host cut as a request's text is.
[[noreturn]] void fail_call(const OpCall& call, const std::exception& e);

// Runs `step`, the op's remote call and what readies it, and returns what it
// returns; any exception is the op's failure (fail_call).
template <typename Step>
auto remote_call(const OpCall& call, Step&& step) -> decltype(std::forward<Step>(step)()) {
  try {
    return std::forward<Step>(step)();
  } catch (const std::exception& e) {
    fail_call(call, e);
  }
}

}  // namespace tp
