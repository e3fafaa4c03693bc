#include "support/image_replies.h"

namespace testing_support {

ImageGenerationResponse images_message(std::vector<std::string> images) {
  ImageGenerationResponse response;
  for (auto& image : images) response.add_generatedimages(std::move(image));
  return response;
}

}  // namespace testing_support
