// The ops a request can name, in one table: the run dispatches through it,
// "describe" lists it, the usage text and the unknown-op failure are written
// from it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "protocol.h"
#include "response.h"
#include "run_context.h"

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

// Every op, in the order "describe" lists them.
std::span<const Op> ops();

// The op named `name` (exactly, after the envelope's lower-casing) that runs
// in `protocol`, or null.
const Op* find_op(std::string_view name, Protocol protocol);

// The failure for a request whose op is `name` and names none of ops():
//   Unknown op 'nope' (expected test/models/generate)
// listing the ops listed from `protocol` on, `name` quoted as error texts
// quote a request's text.
std::string unknown_op_text(std::string_view name, Protocol protocol);

}  // namespace tp
