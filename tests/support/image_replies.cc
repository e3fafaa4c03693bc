#include "support/image_replies.h"

namespace testing_support {

ImageGenerationResponse images_message(std::vector<std::string> images, SignpostSetter signpost) {
  ImageGenerationResponse response;
  for (auto& image : images) response.add_generatedimages(std::move(image));
  if (signpost) signpost(*response.mutable_currentsignpost());
  return response;
}

ImageGenerationResponse signpost_message(SignpostSetter signpost) { return images_message({}, signpost); }

ImageGenerationResponse sampling_message(int step, bool second_pass) {
  ImageGenerationResponse response;
  auto& signpost = *response.mutable_currentsignpost();
  if (second_pass) {
    signpost.mutable_secondpasssampling()->set_step(step);
  } else {
    signpost.mutable_sampling()->set_step(step);
  }
  return response;
}

}  // namespace testing_support
