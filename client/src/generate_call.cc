// TemperaClient::generate: one GenerateImage call, its stream gathered into a
// GenerationResult or handed to the caller's callbacks as it arrives.
#include <grpcpp/channel.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "call_control.h"
#include "response_parser.h"
#include "signpost.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/nnc_tensor.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/decimal_text.h"
#include "tempera_internal/one_line.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "tempera_internal/sha256.h"

namespace tempera {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Adds the reference image: the tensor blob in `contents`, named in `image`
// by its digest. Returns the blob's size.
std::size_t attach_reference(ImageGenerationRequest& request, const std::string& path, int target_w, int target_h) {
  std::string blob = image_to_nnc_tensor(path, target_w, target_h);
  std::size_t size = blob.size();
  request.set_image(sha256(blob));
  *request.add_contents() = std::move(blob);
  return size;
}

// The request, with the reference image encoded and attached when one is
// named (its line goes to `log`).
ImageGenerationRequest build_request(const GenerationConfig& config, std::string_view prompt,
                                     const GenerateOptions& options) {
  ImageGenerationRequest request;
  request.set_configuration(build_config_flatbuffer(config));
  request.set_prompt(std::string(prompt));
  request.set_negativeprompt(options.negative_prompt);
  request.set_scalefactor(options.scale_factor);
  request.set_user("heron-client");

  if (options.image_path && !options.image_path->empty()) {
    std::string img_path = expand_home(*options.image_path);
    if (!exists(img_path)) throw FileNotFoundError("Image not found: " + quoted_path(img_path));
    // The encoder has accepted both as uint16, so the products fit an int.
    int target_w = static_cast<int>(config.start_width * 64);
    int target_h = static_cast<int>(config.start_height * 64);
    std::size_t size = attach_reference(request, img_path, target_w, target_h);
    if (options.progress_log) {
      *options.progress_log << "Input image: " << display_path(img_path) << " \u2192 tensor (" << size << " bytes, "
                            << target_w << "x" << target_h << ")" << std::endl;
    }
  }
  return request;
}

void print_settings(std::ostream& log, const GenerationConfig& config, std::string_view prompt) {
  log << "Model: " << config.model << "\n"
      << "Steps: " << config.steps << ", Guidance: " << shortest_decimal(config.guidance_scale) << "\n"
      << "Resolution: " << config.start_width << "x" << config.start_height << " (latent)\n";
  for (const auto& lora : config.loras) {
    log << "LoRA: " << lora.file << " (w=" << shortest_decimal(lora.weight) << ")\n";
  }
  log << "Prompt: " << prompt << "\n"
      << "Generating..." << std::endl;
}

// What one stream delivers, message by message.
class StreamGatherer {
 public:
  StreamGatherer(const GenerateOptions& options, GenerationResult& result) : options_(options), result_(result) {}

  // Takes one response message: its signpost first, then its images.
  void take(ImageGenerationResponse& response) {
    if (response.has_currentsignpost()) take_signpost(response.currentsignpost());
    for (auto& image : *response.mutable_generatedimages()) {
      if (!image.empty()) take_image(std::move(image));
    }
  }

  std::size_t image_count() const { return image_count_; }

 private:
  // After a stop request no callback runs: the call is being cancelled.
  bool stopped() const { return options_.call.stop.stop_requested(); }

  void take_signpost(const ImageGenerationSignpostProto& signpost) {
    const char* kind = signpost_kind(signpost);
    if (!kind) return;
    if (options_.keep_signposts) result_.signposts.emplace_back(kind);
    if (options_.progress_log) {
      std::string line = progress_line(signpost);
      if (!line.empty()) *options_.progress_log << line << std::endl;
    }
    if (options_.on_progress && !stopped()) options_.on_progress({kind, signpost_step(signpost)});
  }

  void take_image(std::string&& image) {
    std::size_t index = image_count_++;
    if (!options_.on_image) {
      result_.images.push_back(std::move(image));
    } else if (!stopped()) {
      options_.on_image(index, std::move(image));
    }
  }

  const GenerateOptions& options_;
  GenerationResult& result_;
  std::size_t image_count_ = 0;
};

const grpc::Status kUnparsedMessage(grpc::StatusCode::INTERNAL, "a message of the server's stream could not be parsed");

// Cancels the call and reads what is left, so that the stream can finish.
void abandon(CallControl& control, grpc::ClientReader<grpc::ByteBuffer>& stream) {
  control.cancel();
  for (grpc::ByteBuffer rest; stream.Read(&rest);) rest.Clear();
  stream.Finish();
}

// Runs the call and reads its stream to the end; returns the call's status.
// The messages stay bytes through gRPC and are parsed here, so that a
// message that cannot be parsed is told apart from the end of the stream.
// When taking a message throws, the call is cancelled and the exception
// passes on.
grpc::Status run_stream(grpc::ChannelInterface& channel, CallControl& control, const ImageGenerationRequest& request,
                        StreamGatherer& gatherer) {
  grpc::internal::RpcMethod method("/ImageGenerationService/GenerateImage",
                                   grpc::internal::RpcMethod::SERVER_STREAMING);
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> stream(
      grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(&channel, method, &control.context(), request));
  try {
    for (grpc::ByteBuffer bytes; stream->Read(&bytes);) {
      // A fresh message each time: what a message held is released with it.
      ImageGenerationResponse response;
      if (!parse_generation_response(bytes, response)) {
        abandon(control, *stream);
        return kUnparsedMessage;
      }
      gatherer.take(response);
    }
  } catch (...) {
    abandon(control, *stream);
    throw;
  }
  return stream->Finish();
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

GenerationResult TemperaClient::generate(const GenerationConfig& config, std::string_view prompt,
                                         std::string_view negative_prompt, std::optional<std::string_view> image_path,
                                         std::int32_t scale_factor, bool verbose) {
  GenerateOptions options;
  options.negative_prompt = std::string(negative_prompt);
  if (image_path) options.image_path = std::string(*image_path);
  options.scale_factor = scale_factor;
  options.progress_log = verbose ? &std::cout : nullptr;
  options.error_log = &std::cout;
  return generate(config, prompt, options);
}

GenerationResult TemperaClient::generate(const GenerationConfig& config, std::string_view prompt,
                                         const GenerateOptions& options) {
  _connect();
  ImageGenerationRequest request = build_request(config, prompt, options);
  if (options_.shared_secret) request.set_sharedsecret(*options_.shared_secret);
  if (options.progress_log) print_settings(*options.progress_log, config, prompt);

  GenerationResult result;
  StreamGatherer gatherer(options, result);
  auto start = std::chrono::steady_clock::now();
  CallControl control(options.call);
  grpc::Status status = control.refusal();
  if (status.ok()) status = control.outcome(run_stream(*channel_, control, request, gatherer));
  if (!status.ok()) {
    RpcError failure = call_failure(status);
    if (options.error_log) {
      *options.error_log << "gRPC Error: StatusCode." << status_code_name(failure.code()) << " \u2014 "
                         << one_line(failure.details()) << std::endl;
    }
    throw failure;
  }
  remember_server(control.context());
  result.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.progress_log) {
    *options.progress_log << "Done in " << one_decimal(result.elapsed_seconds) << "s \u2014 got "
                          << gatherer.image_count() << " image(s)" << std::endl;
  }
  return result;
}

}  // namespace tempera
