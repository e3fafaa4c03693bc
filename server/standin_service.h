// A stand-in for a Tempera server's ImageGenerationService, for tests and
// demonstrations. Echo answers with a configured message and file list;
// FilesExist answers from that list; GenerateImage checks the configuration
// and the reference image as a server would, streams signposts and answers
// with pictures made from the seed and the prompt (see picture.h). Every
// request is recorded, and a test can script any method's answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imageService.grpc.pb.h"

namespace standin {

// How GenerateImage sends its pictures.
enum class ReplyFormat { kPng, kJpeg, kTensor };

// What the service answers; read under the service's lock on every call.
struct Script {
  std::string echo_message = "Tempera stand-in";
  std::vector<std::string> files;
  // When set, Echo and FilesExist fail with this status instead.
  std::optional<grpc::Status> echo_failure;
  std::optional<grpc::Status> files_exist_failure;
  // When set, FilesExist answers with exactly this reply.
  std::optional<FileExistenceResponse> files_exist_reply;
  // FilesExist answers only after this pause (or fails CANCELLED when the
  // client cancels it meanwhile), as a slow server would.
  std::chrono::milliseconds files_exist_delay{0};
  ReplyFormat reply_format = ReplyFormat::kPng;
  // When set, GenerateImage sends exactly these messages and then ends the
  // stream with generate_status, whatever the request holds.
  std::optional<std::vector<ImageGenerationResponse>> generate_replies;
  grpc::Status generate_status;
  // When set, Echo answers nothing, and GenerateImage sends its scripted
  // messages and then nothing more: each holds the call open until the
  // client cancels it, its deadline passes or the server shuts down.
  bool echo_holds = false;
  bool generate_holds = false;
  // When count is above 0, GenerateImage sends this many messages, each one
  // PNG image of exactly `bytes` bytes (see bulk_png.h), made one at a time
  // (before generate_replies, if any).
  struct BulkImages {
    int count = 0;
    std::size_t bytes = 0;
  } bulk_images;
  // What GenerateImage's own stream (the unscripted one) adds, as a busy
  // server would: a preview with every sampling step, `downloads` messages
  // of model download progress before the first signpost (a downloadSize
  // first), a pause before each step, a silence before the images, and
  // `images` pictures in place of the batch size when above 0.
  bool previews = false;
  int downloads = 0;
  std::chrono::milliseconds step_delay{0};
  std::chrono::milliseconds stall{0};
  int images = 0;
  // When set, every request must carry this sharedSecret: Echo answers one
  // that does not with sharedSecretMissing set and no files, FilesExist and
  // GenerateImage fail it with PERMISSION_DENIED, quoting what came.
  std::optional<std::string> shared_secret;
};

struct RecordedCall {
  std::string method;   // "Echo", "FilesExist", ...
  std::string request;  // the request message, serialized
};

// How a call that the script held open ended, as the server saw it.
struct HeldCallEnd {
  // The time the call had left before its deadline when the server took it
  // up; unset when it had no deadline.
  std::optional<std::chrono::microseconds> time_left;
  // It ended before its deadline (or had none): the client cancelled it, or
  // the server shut down. A call whose client gives up at the deadline may
  // end just before or just after the server's own copy of that deadline,
  // so a deadline's end is told by time_left, not by this.
  bool before_deadline = true;
};

class StandinService final : public ImageGenerationService::Service {
 public:
  explicit StandinService(Script script = {}) : script_(std::move(script)) {}

  void set_script(Script script);
  std::vector<RecordedCall> calls() const;
  // Waits until `count` calls have been recorded, at most `bound`; returns
  // whether they were.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds bound) const;
  // How each held call has ended so far, in order.
  std::vector<HeldCallEnd> held_call_ends() const;
  // Waits until `count` held calls have ended, at most `bound`; returns
  // whether they have.
  bool wait_for_held_call_ends(std::size_t count, std::chrono::milliseconds bound) const;
  // When GenerateImage last sent a message: the moment its write returned,
  // by when the client has received it. The clock's epoch before any.
  std::chrono::steady_clock::time_point last_reply_sent() const;

  // PERMISSION_DENIED unless the request's secret is the script's, if any.
  template <typename Request>
  grpc::Status secret_check(const Request& request) const {
    if (!script_.shared_secret || (request.has_sharedsecret() && request.sharedsecret() == *script_.shared_secret))
      return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                        "shared secret '" + request.sharedsecret() + "' does not match");
  }

  grpc::Status Echo(grpc::ServerContext* context, const EchoRequest* request, EchoReply* reply) override;
  grpc::Status FilesExist(grpc::ServerContext* context, const FileListRequest* request,
                          FileExistenceResponse* reply) override;
  grpc::Status GenerateImage(grpc::ServerContext* context, const ImageGenerationRequest* request,
                             grpc::ServerWriter<ImageGenerationResponse>* writer) override;

 private:
  void record(std::string method, const google::protobuf::Message& request);
  // Holds the call until it is cancelled and records how it ended.
  grpc::Status hold(grpc::ServerContext* context);
  // Writes one message of GenerateImage's stream and notes when it was sent.
  bool write_reply(grpc::ServerWriter<ImageGenerationResponse>& writer, const ImageGenerationResponse& reply);
  // Sends the scripted stream of GenerateImage.
  grpc::Status send_script(grpc::ServerContext* context, grpc::ServerWriter<ImageGenerationResponse>* writer);

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  Script script_;
  std::vector<RecordedCall> calls_;
  std::vector<HeldCallEnd> held_call_ends_;
  std::chrono::steady_clock::time_point last_reply_sent_;
};

}  // namespace standin
