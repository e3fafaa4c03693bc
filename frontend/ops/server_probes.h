// "test" with a host list: every entry probed at once.
#pragma once

#include "ops/op.h"

namespace tp {

// One Echo call to each entry of call.run.servers, all at the same time
// (ask_every_server, server_fanout.h). Answers
//   {"success": true, "servers": [{"server": "a:7859", "address": "10.0.0.7:7859", "success": true},
//                                 {"server": "b:7859", "success": false, "error": "...", "code": "UNAVAILABLE"}]}
// in the order given when at least one entry answered, and otherwise the
// failure "gRPC connect/test failed: no server answered" (code UNAVAILABLE,
// field "host") with the same "servers" member. When every entry failed on
// the shared secret, or every one on trust, the first entry's failure takes
// its place ("gRPC connect/test failed: The server requires a shared
// secret", code and field "shared_secret").
Response probe_servers(const OpCall& call);

}  // namespace tp
