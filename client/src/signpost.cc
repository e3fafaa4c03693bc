/*
 * Reads a generation signpost's set choice in three ways: its camelCase kind name, its sampling
 * step, and the indented progress line. Each function switches on signpost_case() on its own. A
 * choice that a function does not list falls to that function's default: nullptr, nullopt or an
 * empty string.
 */
#include "signpost.h"

namespace tempera {

const char* signpost_kind(const ImageGenerationSignpostProto& signpost) {
  using Signpost = ImageGenerationSignpostProto;
  switch (signpost.signpost_case()) {
    case Signpost::kTextEncoded:
      return "textEncoded";
    case Signpost::kImageEncoded:
      return "imageEncoded";
    case Signpost::kSampling:
      return "sampling";
    case Signpost::kImageDecoded:
      return "imageDecoded";
    case Signpost::kSecondPassImageEncoded:
      return "secondPassImageEncoded";
    case Signpost::kSecondPassSampling:
      return "secondPassSampling";
    case Signpost::kSecondPassImageDecoded:
      return "secondPassImageDecoded";
    case Signpost::kFaceRestored:
      return "faceRestored";
    case Signpost::kImageUpscaled:
      return "imageUpscaled";
    default:
      return nullptr;
  }
}

// Only the two sampling kinds carry a step, and each is read from its own member.
std::optional<std::int32_t> signpost_step(const ImageGenerationSignpostProto& signpost) {
  using Signpost = ImageGenerationSignpostProto;
  switch (signpost.signpost_case()) {
    case Signpost::kSampling:
      return signpost.sampling().step();
    case Signpost::kSecondPassSampling:
      return signpost.secondpasssampling().step();
    default:
      return std::nullopt;
  }
}

// Second-pass kinds and imageUpscaled print no line, so a caller gets an empty string for them,
// the same as for an unset choice.
std::string progress_line(const ImageGenerationSignpostProto& signpost) {
  using Signpost = ImageGenerationSignpostProto;
  switch (signpost.signpost_case()) {
    case Signpost::kTextEncoded:
      return "  Text encoded";
    case Signpost::kImageEncoded:
      return "  Image encoded";
    case Signpost::kSampling:
      // The step is inserted as it stands, so a sampling signpost with step 3 gives "  Step 3...".
      return "  Step " + std::to_string(signpost.sampling().step()) + "...";
    case Signpost::kImageDecoded:
      return "  Image decoded";
    case Signpost::kFaceRestored:
      return "  Face restored";
    default:
      return {};
  }
}

}  // namespace tempera
