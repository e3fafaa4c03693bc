// Asking every server of a host list at once, and the "servers" member that
// answers for each of them.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer/failure.h"
#include "ops/op.h"
#include "tempera/call_options.h"

namespace tempera {
class TemperaClient;
struct ServerAnswer;
}  // namespace tempera

namespace tp {

// How the question to one entry of a host list ended.
struct ServerOutcome {
  std::string server;              // the entry as the request wrote it, its port added ("gpu-1:7859")
  std::string address;             // where the call went ("10.0.0.7:7859"); empty when it failed
  std::optional<Failure> failure;  // unset when the server answered
};

// The library's answer (tempera/each_server.h) with its failure classified
// as the op's (as_failure).
ServerOutcome outcome_of(tempera::ServerAnswer answer);

// What is asked of the entry at `index`, on a client of its own.
using ServerQuestion =
    std::function<void(std::size_t index, tempera::TemperaClient& client, const tempera::CallOptions& call)>;

// Asks `question` of every entry of call.run.servers, all at the same time,
// each on a client of its own with the connection options of call.client,
// bounded by the run's call options (tempera::ask_each_server). An exception that `question` throws is
// that entry's failure (as_failure); each question writes only what belongs
// to its own index. Returns the outcomes in list order. Throws the op's
// failure (fail_call) when the questions cannot be asked at all.
std::vector<ServerOutcome> ask_every_server(const OpCall& call, const ServerQuestion& question);

// {"server": ..., "address": ..., "success": true, <more>...}, or
// {"server": ..., "success": false, "error": ..., "code": ...}.
nlohmann::ordered_json server_entry(const ServerOutcome& outcome,
                                    const nlohmann::ordered_json& more = nlohmann::ordered_json::object());

// Whether any entry answered.
bool any_answered(const std::vector<ServerOutcome>& outcomes);

// The failure of `call`'s op when no entry answered (see none_answered),
// after `prefix`.
Failure no_answer_failure(const OpCall& call, std::string_view prefix, const std::vector<ServerOutcome>& outcomes);

// The op's failure when no entry answered, with `servers` (the "servers"
// member) after its code and field: "<prefix>no server answered" (code
// UNAVAILABLE, field "host"), or, when every entry failed on the shared
// secret or every one on trust, the first entry's failure after the prefix.
Response none_answered(const OpCall& call, const std::vector<ServerOutcome>& outcomes, nlohmann::ordered_json servers);

}  // namespace tp
