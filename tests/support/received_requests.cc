#include "support/received_requests.h"

#include <gtest/gtest.h>

namespace testing_support {

std::vector<ImageGenerationRequest> generate_requests(const RunningStandin& server) {
  std::vector<ImageGenerationRequest> requests;
  for (const standin::RecordedCall& call : server.service.calls()) {
    if (call.method != "GenerateImage") continue;
    EXPECT_TRUE(requests.emplace_back().ParseFromString(call.request));
  }
  return requests;
}

}  // namespace testing_support
