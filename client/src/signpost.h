// The progress signposts of a generation stream: their kinds, steps and
// progress lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imageService.pb.h"

namespace tempera {

// The name of the member set in the signpost's choice ("textEncoded", ...);
// nullptr when none is set.
const char* signpost_kind(const ImageGenerationSignpostProto& signpost);

// The step of a sampling or second-pass sampling signpost; unset otherwise.
std::optional<std::int32_t> signpost_step(const ImageGenerationSignpostProto& signpost);

// The progress line of the signpost's kind ("  Step 3..."); empty for the
// kinds that print none.
std::string progress_line(const ImageGenerationSignpostProto& signpost);

}  // namespace tempera
