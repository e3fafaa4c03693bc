// TemperaClient::generate: one GenerateImage call, its stream gathered into a
// GenerationResult.
#include <sys/stat.h>

#include <chrono>
#include <iostream>

#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/nnc_tensor.h"
#include "tempera/number_text.h"
#include "tempera/paths.h"
#include "tempera/quoted_text.h"
#include "tempera/sha256.h"
#include "tempera/tempera_client.h"

namespace tempera {
namespace {

using Signpost = ImageGenerationSignpostProto;

// The name of the member set in the signpost's choice; nullptr for none.
const char* signpost_kind(const Signpost& signpost) {
  // Maps each known signpost to the name recorded in result.signposts; the default branch covers
  // both kinds not listed here and a signpost with no member set, and callers drop any signpost
  // that yields nullptr.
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

// Prints only five of the nine kinds that signpost_kind names: second-pass, upscaled and any other
// signposts are still recorded but print no line.
void print_progress(const Signpost& signpost) {
  switch (signpost.signpost_case()) {
    case Signpost::kTextEncoded:
      std::cout << "  Text encoded" << std::endl;
      break;
    case Signpost::kImageEncoded:
      std::cout << "  Image encoded" << std::endl;
      break;
    case Signpost::kSampling:
      std::cout << "  Step " << signpost.sampling().step() << "..." << std::endl;
      break;
    case Signpost::kImageDecoded:
      std::cout << "  Image decoded" << std::endl;
      break;
    case Signpost::kFaceRestored:
      std::cout << "  Face restored" << std::endl;
      break;
    default:
      break;
  }
}

// Any successful stat counts, so a directory passes this check too; a stat that fails for another
// reason, such as denied permission, reads as a missing file.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Adds the reference image: the tensor blob in `contents`, named in `image`
// by its digest. Returns the blob's size.
std::size_t attach_reference(ImageGenerationRequest& request, const std::string& path, int target_w, int target_h) {
  std::string blob = image_to_nnc_tensor(path, target_w, target_h);
  // The size is taken before the blob is moved into the request, because a moved-from string's
  // contents are unspecified.
  std::size_t size = blob.size();
  request.set_image(sha256(blob));
  *request.add_contents() = std::move(blob);
  return size;
}

}  // namespace

GenerationResult TemperaClient::generate(const GenerationConfig& config, std::string_view prompt,
                                         std::string_view negative_prompt, std::optional<std::string_view> image_path,
                                         std::int32_t scale_factor, bool verbose) {
  _connect();
  ImageGenerationRequest request;
  request.set_configuration(build_config_flatbuffer(config));
  request.set_prompt(std::string(prompt));
  request.set_negativeprompt(std::string(negative_prompt));
  request.set_scalefactor(scale_factor);
  request.set_user("heron-client");

  // An empty path is treated the same as no path: no reference image is attached.
  if (image_path && !image_path->empty()) {
    std::string img_path = expand_home(*image_path);
    if (!exists(img_path)) throw FileNotFoundError("Image not found: " + quoted_path(img_path));
    // The encoder has accepted both as uint16, so the products fit an int.
    int target_w = static_cast<int>(config.start_width * 64);
    int target_h = static_cast<int>(config.start_height * 64);
    // The target is in pixels, 64 per latent unit: for example, start_width 16 and start_height 12
    // give a 1024x768 tensor.
    std::size_t size = attach_reference(request, img_path, target_w, target_h);
    if (verbose) {
      std::cout << "Input image: " << display_path(img_path) << " \u2192 tensor (" << size << " bytes, " << target_w
                << "x" << target_h << ")" << std::endl;
    }
  }

  if (verbose) {
    std::cout << "Model: " << config.model << "\n"
              << "Steps: " << config.steps << ", Guidance: " << shortest_decimal(config.guidance_scale) << "\n"
              << "Resolution: " << config.start_width << "x" << config.start_height << " (latent)\n";
    for (const auto& lora : config.loras) {
      std::cout << "LoRA: " << lora.file << " (w=" << shortest_decimal(lora.weight) << ")\n";
    }
    std::cout << "Prompt: " << prompt << "\n"
              << "Generating..." << std::endl;
  }

  GenerationResult result;
  // The clock starts after the request is built, so image encoding is not counted in
  // elapsed_seconds; only the streamed call is.
  auto start = std::chrono::steady_clock::now();
  grpc::ClientContext context;
  auto stream = stub_->GenerateImage(&context, request);
  ImageGenerationResponse response;
  // Read returns false both at the normal end of the stream and on failure; only Finish below
  // tells the two apart.
  while (stream->Read(&response)) {
    if (response.has_currentsignpost()) {
      // A signpost whose kind has no name is neither recorded nor printed.
      if (const char* kind = signpost_kind(response.currentsignpost())) {
        result.signposts.emplace_back(kind);
        if (verbose) print_progress(response.currentsignpost());
      }
    }
    // Images are moved out of the message instead of copied; empty entries are skipped, so an
    // index in result.images need not match the image's position in the stream.
    for (auto& image : *response.mutable_generatedimages()) {
      if (!image.empty()) result.images.push_back(std::move(image));
    }
  }
  grpc::Status status = stream->Finish();
  if (!status.ok()) {
    // The error line is printed whether or not verbose is set, and before the exception is thrown.
    std::cout << "gRPC Error: StatusCode." << status_code_name(status.error_code()) << " \u2014 "
              << status.error_message() << std::endl;
    throw RpcError(status);
  }
  // elapsed_seconds is set only on success; a failed call throws before this line and leaves it
  // unset.
  result.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (verbose) {
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", result.elapsed_seconds);
    std::cout << "Done in " << elapsed << "s \u2014 got " << result.images.size() << " image(s)" << std::endl;
  }
  return result;
}

}  // namespace tempera
