// What an in-process stand-in server has received, parsed.
#pragma once

#include <vector>

#include "support/standin_fixture.h"

namespace testing_support {

// The GenerateImage requests that `server` has received so far, in order.
// Expects each to parse.
std::vector<ImageGenerationRequest> generate_requests(const RunningStandin& server);

}  // namespace testing_support
