// Request lines addressed to an in-process stand-in server.
#pragma once

#include <string>

#include "support/standin_fixture.h"

namespace testing_support {

// The request line for `op` at `server` on 127.0.0.1, and nothing else.
std::string request_at(const RunningStandin& server, const std::string& op);

}  // namespace testing_support
