// What an op is: the row of the op table (op_table.h) that the run
// dispatches through, and what the run gives the op's handler.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "answer/protocol.h"
#include "answer/response.h"
#include "ops/run_context.h"

namespace tempera {
class TemperaClient;
}

namespace tp {

// What an op is given by the run.
struct OpCall {
  const nlohmann::json& request;
  // The client for the request's host and port; null for an op that needs
  // no server.
  tempera::TemperaClient* client;
  const RunContext& run;
};

// An op returns its success response; it fails by throwing Failure
// (failure.h), or any exception, which the run takes as as_failure
// (failure_answer.h) does.
using OpHandler = Response (*)(const OpCall& call);

struct Op {
  std::string_view name;  // lower case; a request may use any letter case
  OpHandler handler;
  // Whether the op makes a remote call. One that does not is answered before
  // any client is made.
  bool needs_server;
  // The unknown-op failure of a protocol names the ops listed from that
  // protocol on: protocol 1's text is fixed (hosts compare it whole) and
  // names only the ops it had at first.
  Protocol listed_from;
  // The usage text: what the op does, and the members of its example request
  // after "op" (`with_address` adds "host" and "port" with their defaults).
  std::string_view summary;
  std::string_view example_members;
  bool with_address = false;
  // The first protocol in which the op runs; in an earlier one its name is
  // an unknown op.
  Protocol runs_from = Protocol::v1;
};

}  // namespace tp
