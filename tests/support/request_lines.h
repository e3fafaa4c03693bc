// Request lines addressed to an in-process stand-in server.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/standin_fixture.h"

namespace testing_support {

// The request line for `op` at `server` on 127.0.0.1, and nothing else.
std::string request_at(const RunningStandin& server, const std::string& op);

// `request` as the one line a host writes, addressed to `port` on 127.0.0.1
// unless it names its own "host" or "port".
std::string request_line(nlohmann::json request, int port);

// The same, speaking protocol 2 unless `request` names its own "protocol".
std::string protocol_2_line(nlohmann::json request, int port);

}  // namespace testing_support
