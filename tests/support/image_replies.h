// Reply messages of a generation for the stand-in server's script: images,
// signposts and sampling steps.
#pragma once

#include <string>
#include <vector>

#include "standin_service.h"

namespace testing_support {

// Sets a message's signpost: [](auto& s) { s.mutable_textencoded(); }.
using SignpostSetter = void (*)(ImageGenerationSignpostProto&);

// A reply message carrying `images`, in order, with the signpost that
// `signpost` sets (none when null), and nothing else.
ImageGenerationResponse images_message(std::vector<std::string> images, SignpostSetter signpost = nullptr);

// A reply message carrying the signpost that `signpost` sets, and nothing
// else.
ImageGenerationResponse signpost_message(SignpostSetter signpost);

// A reply message at sampling step `step`, of the second pass when
// `second_pass`, and nothing else.
ImageGenerationResponse sampling_message(int step, bool second_pass = false);

}  // namespace testing_support
