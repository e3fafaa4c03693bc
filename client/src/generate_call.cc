// TemperaClient::generate: one GenerateImage call, its stream gathered into a
// GenerationResult or handed to the caller's callbacks as it arrives.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "call_control.h"
#include "client_connection.h"
#include "generic_calls.h"
#include "response_parser.h"
#include "server_list.h"
#include "signpost.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/nnc_tensor.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/decimal_text.h"
#include "tempera_internal/one_line.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "tempera_internal/request_bytes.h"
#include "tempera_internal/sha256.h"
#include "tempera_internal/tensor_blob.h"

namespace tempera::generate_call {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The request as gRPC sends it, or the status that refuses it before it is
// sent.
struct OutgoingRequest {
  grpc::ByteBuffer bytes;
  grpc::Status refusal;
};

// The status gRPC ends a call with when its request of `size` bytes passes
// the send limit.
grpc::Status send_limit_refusal(std::size_t size) {
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Sent message larger than max (" + std::to_string(size) +
                                                                " vs. " + std::to_string(kMaxSendMessageBytes) + ")");
}

// The request, with the shared secret when there is one and the reference
// image encoded and attached when one is named (with a line that says so on
// options.progress_log). The blob's size is known before the image is read:
// a request that would pass the send limit is refused without reading it.
// The decoded picture is gone by the time the request is serialized, and the
// blob goes into the request's bytes without a copy.
OutgoingRequest build_request(const GenerationConfig& config, std::string_view prompt, const GenerateOptions& options,
                              const std::optional<std::string>& shared_secret) {
  ImageGenerationRequest request;
  request.set_configuration(build_config_flatbuffer(config));
  request.set_prompt(std::string(prompt));
  request.set_negativeprompt(options.negative_prompt);
  request.set_scalefactor(options.scale_factor);
  request.set_user("heron-client");
  if (shared_secret) request.set_sharedsecret(*shared_secret);

  if (!options.image_path || options.image_path->empty()) {
    return {serialize_request(request, std::nullopt), grpc::Status::OK};
  }
  std::string img_path = expand_home(*options.image_path);
  if (!exists(img_path)) throw FileNotFoundError("Image not found: " + quoted_path(img_path));
  // The encoder has accepted both as uint16, so the products fit an int.
  int target_w = static_cast<int>(config.start_width * 64);
  int target_h = static_cast<int>(config.start_height * 64);
  // A digest's size stands in for the digest until the blob is made.
  request.set_image(std::string(kSha256Bytes, '\0'));
  const std::size_t blob_size =
      kNncHeaderBytes + std::size_t{6} * static_cast<std::size_t>(target_w) * static_cast<std::size_t>(target_h);
  if (target_w > 0 && target_h > 0) {
    // The encoder's own check of the size comes first, as it would.
    check_image_size(target_w, target_h, "cannot encode tensor at target size");
    const std::size_t size = serialized_size(request, blob_size);
    if (size > static_cast<std::size_t>(kMaxSendMessageBytes)) return {{}, send_limit_refusal(size)};
  }
  TensorBlob blob = image_file_to_blob(img_path, target_w, target_h);
  const std::size_t size = blob.size;
  request.set_image(sha256(blob.bytes()));
  if (options.progress_log) {
    *options.progress_log << "Input image: " << display_path(img_path) << " \u2192 tensor (" << size << " bytes, "
                          << target_w << "x" << target_h << ")" << std::endl;
  }
  const std::size_t request_size = serialized_size(request, size);
  if (request_size > static_cast<std::size_t>(kMaxSendMessageBytes)) return {{}, send_limit_refusal(request_size)};
  return {serialize_request(request, std::move(blob)), grpc::Status::OK};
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
    take_downloads(response);
    const char* kind = nullptr;
    if (response.has_currentsignpost()) kind = take_signpost(response.currentsignpost());
    if (options_.on_preview && response.has_previewimage() && !response.previewimage().empty() && !stopped()) {
      PreviewImage preview{.bytes = response.previewimage()};
      if (kind) {
        preview.kind = kind;
        preview.step = signpost_step(response.currentsignpost());
      }
      options_.on_preview(preview);
    }
    for (auto& image : *response.mutable_generatedimages()) {
      if (!image.empty()) take_image(std::move(image));
    }
  }

  std::size_t image_count() const { return image_count_; }

 private:
  // After a stop request no callback runs: the call is being cancelled.
  bool stopped() const { return options_.call.stop.stop_requested(); }

  void take_downloads(const ImageGenerationResponse& response) {
    if (options_.on_download_size && response.has_downloadsize() && !stopped()) {
      options_.on_download_size(response.downloadsize());
    }
    if (options_.on_download && response.has_remotedownload() && !stopped()) {
      const RemoteDownloadResponse& download = response.remotedownload();
      options_.on_download({.tag = download.tag(),
                            .item = download.item(),
                            .items_expected = download.itemsexpected(),
                            .bytes_received = download.bytesreceived(),
                            .bytes_expected = download.bytesexpected()});
    }
  }

  // Returns the signpost's kind, or null when it has none.
  const char* take_signpost(const ImageGenerationSignpostProto& signpost) {
    const char* kind = signpost_kind(signpost);
    if (!kind) return nullptr;
    if (options_.keep_signposts) result_.signposts.emplace_back(kind);
    if (options_.progress_log) {
      std::string line = progress_line(signpost);
      if (!line.empty()) *options_.progress_log << line << std::endl;
    }
    if (options_.on_progress && !stopped()) options_.on_progress({kind, signpost_step(signpost)});
    return kind;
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

// Runs the call and reads its stream to the end; returns the call's status.
// The messages stay bytes through gRPC and are parsed here, so that a
// message that cannot be parsed is told apart from the end of the stream.
// When taking a message throws, the call is cancelled and the exception
// passes on.
grpc::Status run_stream(grpc::GenericStub& calls, CallControl& control, const grpc::ByteBuffer& request,
                        StreamGatherer& gatherer) {
  ReplyStream stream(calls, control.context(), kGenerateImageMethod, request);
  for (grpc::ByteBuffer bytes; stream.read(bytes);) {
    // The time the callbacks take (an event line waiting for the host to
    // read it, say) is no silence of the server.
    control.handling();
    // A fresh message each time: what a message held is released with it.
    ImageGenerationResponse response;
    // Leaving the stream unfinished cancels the call (~ReplyStream).
    if (!parse_generation_response(bytes, response)) return kUnparsedMessage;
    gatherer.take(response);
    control.heard();
  }
  return stream.finish();
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace
}  // namespace tempera::generate_call

namespace tempera {

GenerationResult TemperaClient::generate_positional(const GenerationConfig& config, std::string_view prompt,
                                                    std::string_view negative_prompt,
                                                    std::optional<std::string_view> image_path,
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
  Connection& connection = open();
  generate_call::OutgoingRequest request =
      generate_call::build_request(config, prompt, options, options_.shared_secret);
  if (options.progress_log) generate_call::print_settings(*options.progress_log, config, prompt);

  GenerationResult result;
  generate_call::StreamGatherer gatherer(options, result);
  auto start = std::chrono::steady_clock::now();
  CallControl control(options.call);
  CallStatus status = control.refusal();
  if (status.ok() && !request.refusal.ok()) {
    // Refused before it was sent: sending it again cannot help.
    status = control.outcome(request.refusal);
    if (status.cause == ErrorCause::remote) status.cause = ErrorCause::invalid_input;
  }
  if (status.ok() && !connection.calls) status = control.outcome(connection.refusal);
  if (status.ok()) {
    status = control.outcome(generate_call::run_stream(*connection.calls, control, request.bytes, gatherer));
  }
  if (!status.ok()) {
    if (connection.trust_failure(status)) connection.fail(status, options_.shared_secret);
    RpcError failure = connection.failure(status, options_.shared_secret);
    if (options.error_log) {
      *options.error_log << "gRPC Error: StatusCode." << status_code_name(failure.code()) << " \u2014 "
                         << one_line(failure.details()) << std::endl;
    }
    explain_refusal(failure, control.rest());
    throw_rpc_error(std::move(failure));
  }
  record_server(control.context().peer());
  result.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.progress_log) {
    *options.progress_log << "Done in " << generate_call::one_decimal(result.elapsed_seconds) << "s \u2014 got "
                          << gatherer.image_count() << " image(s)" << std::endl;
  }
  return result;
}

}  // namespace tempera
