// The whole run of tp_grpc_client for one request: read the request line,
// dispatch on "op", write exactly one response line, close the client.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>

#include "line_writer.h"
#include "response.h"
#include "tempera/tempera_client.h"

namespace tp {

// Reads the request from `in_fd` (only its first line), writes the response
// line through `out` and, for failures that no operation answers itself, one
// "tp_grpc_client error: ..." line to `err`. When the response line cannot
// be written in full, the one line on `err` says so instead, and the status
// is 1. Returns the exit status: 0 after a success response that was
// written, 1 otherwise. Never throws.
int run_front_end(int in_fd, LineWriter& out, std::ostream& err);

// The run when standard output was closed at start: no answer can be
// delivered, so it writes the one line on `err` that says so and returns 1,
// without reading any input.
int answer_closed_output(std::ostream& err);

// The operations. Each returns the response it answers with; "generate"
// leaves the failures it has no message for to the caller (the generic
// handler).
Response probe(tempera::TemperaClient& client);
Response list_models(tempera::TemperaClient& client);
Response generate(const nlohmann::json& request, tempera::TemperaClient& client);

}  // namespace tp
