// Calls through gRPC's generic stub. Requests and replies travel as the
// serialized bytes that the library makes and parses itself, and every call
// runs on the calling thread over a completion queue of its own, one
// operation at a time, as gRPC's blocking calls do: the stream is read only
// when the caller asks for the next message, so that flow control holds the
// server back meanwhile. A stop from another thread is a TryCancel on the
// call's context, which ends the operation in progress.
#pragma once

#include <google/protobuf/message_lite.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <string>

namespace tempera {

// The methods of the service that the library calls, by their full names.
inline constexpr const char* kEchoMethod = "/ImageGenerationService/Echo";
inline constexpr const char* kFilesExistMethod = "/ImageGenerationService/FilesExist";
inline constexpr const char* kGenerateImageMethod = "/ImageGenerationService/GenerateImage";

// The status of a unary call whose reply is missing, or cannot be parsed,
// when the server said OK: what gRPC's blocking calls report then.
grpc::Status no_reply_status();

// `message` serialized, as gRPC's protobuf serialization sends it.
grpc::ByteBuffer message_bytes(const google::protobuf::MessageLite& message);

// Makes one call of the unary `method` with `request` and returns its
// status; the reply's bytes go to `reply`. An OK status without a reply is
// no_reply_status().
grpc::Status unary_call(grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& method,
                        const grpc::ByteBuffer& request, grpc::ByteBuffer& reply);

// A call of a method that takes one request and answers with a stream. The
// request goes out with the call's metadata and the end of the client's
// side in one batch, as gRPC's ClientReader sends them.
class ReplyStream {
 public:
  // Starts the call and sends `request`; returns once it is sent (or the
  // call has failed). Corks `context`'s initial metadata, which must outlive
  // the stream.
  ReplyStream(grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& method,
              const grpc::ByteBuffer& request);
  // A call not finished yet is cancelled and finished first.
  ~ReplyStream();
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  // Waits for the next message; false at the end of the stream, which is
  // also where a failed or cancelled call ends.
  bool read(grpc::ByteBuffer& message);
  // The call's status, once read() has returned false. Call at most once.
  grpc::Status finish();

 private:
  // Waits for the operation in flight; returns whether it succeeded.
  bool wait();

  grpc::ClientContext& context_;
  grpc::CompletionQueue queue_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
  bool finished_ = false;
};

}  // namespace tempera
