// The stand-in's GenerateImage: checks the request as a server would, then
// streams signposts and the pictures.
#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "config_generated.h"
#include "picture.h"
#include "reference_blob.h"
#include "standin_service.h"
#include "tempera/image_codec.h"
#include "tempera_internal/sha256.h"

namespace standin::generate_image {
namespace {

// One sampling signpost per step, up to this many.
constexpr std::uint32_t kMaxSamplingSignposts = 1000;
// The largest side of a picture the stand-in makes.
constexpr int kMaxSide = 8192;

// Wraps a detail text in an INVALID_ARGUMENT status, which the request checks below return to the
// caller.
grpc::Status invalid(const std::string& detail) { return {grpc::StatusCode::INVALID_ARGUMENT, detail}; }

// The setter picks which signpost case to fill. Each caller passes a lambda with no captures,
// which converts to this plain function pointer.
ImageGenerationResponse signpost_message(void (*set)(ImageGenerationSignpostProto&)) {
  ImageGenerationResponse response;
  set(*response.mutable_currentsignpost());
  return response;
}

// Any format other than JPEG or tensor, kPng included, falls to the default and gives PNG bytes.
std::string encode(const tempera::RgbImage& picture, ReplyFormat format) {
  switch (format) {
    case ReplyFormat::kJpeg:
      return tempera::encode_image(picture, tempera::ImageFormat::kJpeg);
    case ReplyFormat::kTensor:
      return encode_tensor_reply(picture);
    default:
      return tempera::encode_image(picture, tempera::ImageFormat::kPng);
  }
}

}  // namespace
}  // namespace standin::generate_image

namespace standin {

// Copies what it needs from the script while holding the mutex, then streams without the lock, so
// a slow call never blocks the other methods. The secret check runs before the scripted branch, so
// scripted replies need the secret too.
grpc::Status StandinService::GenerateImage(grpc::ServerContext* context, const ImageGenerationRequest* request,
                                           grpc::ServerWriter<ImageGenerationResponse>* writer) {
  ReplyFormat format;
  bool scripted;
  Script extras;
  {
    std::lock_guard lock(mutex_);
    record("GenerateImage", *request);
    // Any one of scripted replies, a bulk image count above zero or a hold hands the call to
    // send_script, which skips every check of the configuration below.
    scripted = script_.generate_replies || script_.bulk_images.count > 0 || script_.generate_holds;
    format = script_.reply_format;
    extras.previews = script_.previews;
    extras.downloads = script_.downloads;
    extras.step_delay = script_.step_delay;
    extras.stall = script_.stall;
    extras.images = script_.images;
    if (grpc::Status refused = secret_check(*request); !refused.ok()) return refused;
  }
  if (scripted) return send_script(context, writer);

  const std::string& bytes = request->configuration();
  // The buffer is verified before GetGenerationConfiguration reads it, so a truncated or malformed
  // configuration is refused, not read out of bounds.
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!VerifyGenerationConfigurationBuffer(verifier)) {
    return generate_image::invalid("configuration is not a valid GenerationConfiguration buffer");
  }
  const GenerationConfiguration* config = GetGenerationConfiguration(bytes.data());
  // Start sizes are in units of 64 pixels, so 8 x 12 gives 512 x 768. kMaxSide of 8192 is 128
  // units, hence the 1..128 in the message. Zero in either side is refused.
  int width = config->start_width() * 64, height = config->start_height() * 64;
  if (width == 0 || height == 0 || width > generate_image::kMaxSide || height > generate_image::kMaxSide) {
    return generate_image::invalid("start size " + std::to_string(config->start_width()) + "x" +
                                   std::to_string(config->start_height()) + " is outside 1..128 units of 64 pixels");
  }

  std::optional<tempera::RgbImage> reference;
  // A reference counts as sent if either field is set. It then needs exactly one contents entry
  // whose SHA-256 equals image, and a blob sized to the start size.
  if (request->has_image() || request->contents_size() > 0) {
    if (request->contents_size() != 1)
      return generate_image::invalid("expected exactly one contents entry for the reference image");
    if (!request->has_image() || request->image() != tempera::sha256(request->contents(0))) {
      return generate_image::invalid("image is not the SHA-256 digest of the contents entry");
    }
    try {
      reference = decode_reference_blob(request->contents(0), width, height);
    } catch (const BadReference& e) {
      return generate_image::invalid(e.what());
    }
  }

  // Returns false once the call is cancelled or a write fails. Every caller then ends the call
  // with CANCELLED.
  auto send = [&](const ImageGenerationResponse& response) {
    return !context->IsCancelled() && write_reply(*writer, response);
  };
  // Sleeps for `pause`, or less when the call is cancelled meanwhile.
  auto wait = [&](std::chrono::milliseconds pause) {
    auto until = std::chrono::steady_clock::now() + pause;
    while (!context->IsCancelled() && std::chrono::steady_clock::now() < until) {
      // Sleeps at most 5 ms at a time, so a cancellation is noticed within about 5 ms even during
      // a long pause.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
    }
  };
  if (extras.downloads > 0) {
    ImageGenerationResponse size;
    // Sizes are fixed at 1000 bytes per download. With 3 downloads the total is 3000, and the
    // items report 1000, 2000 and 3000 bytes received.
    size.set_downloadsize(std::int64_t{1000} * extras.downloads);
    if (!send(size)) return grpc::Status::CANCELLED;
  }
  for (int item = 1; item <= extras.downloads; ++item) {
    ImageGenerationResponse download;
    RemoteDownloadResponse& progress = *download.mutable_remotedownload();
    progress.set_tag("model_" + std::to_string(item) + ".ckpt");
    progress.set_item(item);
    progress.set_itemsexpected(extras.downloads);
    progress.set_bytesreceived(std::int64_t{1000} * item);
    progress.set_bytesexpected(std::int64_t{1000} * extras.downloads);
    if (!send(download)) return grpc::Status::CANCELLED;
  }
  if (!send(generate_image::signpost_message([](auto& s) { s.mutable_textencoded(); }))) return grpc::Status::CANCELLED;
  // The image-encoded signpost is sent only when a reference was decoded.
  if (reference && !send(generate_image::signpost_message([](auto& s) { s.mutable_imageencoded(); })))
    return grpc::Status::CANCELLED;
  // At most 1000 sampling signposts. With zero steps none are sent and the stream goes straight to
  // image decoded.
  std::uint32_t steps = std::min(config->steps(), generate_image::kMaxSamplingSignposts);
  for (std::uint32_t step = 1; step <= steps; ++step) {
    wait(extras.step_delay);
    ImageGenerationResponse response;
    response.mutable_currentsignpost()->mutable_sampling()->set_step(static_cast<std::int32_t>(step));
    if (extras.previews) {
      // Adding the step to the seed makes each preview differ from the last and from the final
      // pictures.
      tempera::RgbImage preview = make_picture(width, height, config->seed() + step, request->prompt(), 0);
      response.set_previewimage(generate_image::encode(preview, format));
    }
    if (!send(response)) return grpc::Status::CANCELLED;
  }
  if (!send(generate_image::signpost_message([](auto& s) { s.mutable_imagedecoded(); })))
    return grpc::Status::CANCELLED;
  wait(extras.stall);

  ImageGenerationResponse images;
  // A scripted image count overrides the batch size. Either way the batch lies in 1..16, so a
  // batch size of 0 gives 1 and 20 gives 16.
  std::uint32_t batch = extras.images > 0 ? static_cast<std::uint32_t>(std::min(extras.images, 16))
                                          : std::clamp<std::uint32_t>(config->batch_size(), 1, 16);
  for (std::uint32_t i = 0; i < batch; ++i) {
    // Each batch index gives a different picture from the same seed and prompt.
    tempera::RgbImage picture = make_picture(width, height, config->seed(), request->prompt(), static_cast<int>(i));
    if (reference) blend_with_reference(picture, *reference, config->strength());
    images.add_generatedimages(generate_image::encode(picture, format));
  }
  // Every picture of the batch goes out in this one message.
  if (!send(images)) return grpc::Status::CANCELLED;
  return grpc::Status::OK;
}

}  // namespace standin
