// Replies for the stand-in server's script that carry images.
#pragma once

#include <string>
#include <vector>

#include "standin_service.h"

namespace testing_support {

// A reply message carrying `images`, in order, and nothing else.
ImageGenerationResponse images_message(std::vector<std::string> images);

}  // namespace testing_support
