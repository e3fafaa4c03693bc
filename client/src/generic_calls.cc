#include "generic_calls.h"

#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/slice.h>

namespace tempera::generic_calls {
namespace {

// Waits for the one operation in flight on `queue`; returns whether it
// succeeded.
bool wait(grpc::CompletionQueue& queue) {
  void* tag = nullptr;
  bool ok = false;
  return queue.Next(&tag, &ok) && ok;
}

// Shuts `queue` down once nothing is in flight on it, and drains it.
void shut_down(grpc::CompletionQueue& queue) {
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
}

}  // namespace
}  // namespace tempera::generic_calls

namespace tempera {

grpc::Status no_reply_status() {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
}

grpc::ByteBuffer message_bytes(const google::protobuf::MessageLite& message) {
  grpc::Slice slice(message.SerializeAsString());
  return grpc::ByteBuffer(&slice, 1);
}

grpc::Status unary_call(grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& method,
                        const grpc::ByteBuffer& request, grpc::ByteBuffer& reply) {
  grpc::CompletionQueue queue;
  grpc::Status status;
  {
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> call =
        stub.PrepareUnaryCall(&context, method, request, &queue);
    call->StartCall();
    call->Finish(&reply, &status, &queue);
    generic_calls::wait(queue);
  }
  generic_calls::shut_down(queue);
  if (status.ok() && !reply.Valid()) return no_reply_status();
  return status;
}

ReplyStream::ReplyStream(grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& method,
                         const grpc::ByteBuffer& request)
    : context_(context) {
  // Corked, the call's metadata waits for the request and goes out with it.
  context_.set_initial_metadata_corked(true);
  call_ = stub.PrepareCall(&context_, method, &queue_);
  call_->StartCall(nullptr);
  call_->WriteLast(request, grpc::WriteOptions(), this);
  wait();  // a failed send shows in the call's status
}

ReplyStream::~ReplyStream() {
  if (!finished_) {
    context_.TryCancel();
    for (grpc::ByteBuffer rest; read(rest);) rest.Clear();
    finish();
  }
  call_.reset();
  generic_calls::shut_down(queue_);
}

bool ReplyStream::read(grpc::ByteBuffer& message) {
  call_->Read(&message, this);
  return wait();
}

grpc::Status ReplyStream::finish() {
  grpc::Status status;
  call_->Finish(&status, this);
  wait();
  finished_ = true;
  return status;
}

bool ReplyStream::wait() { return generic_calls::wait(queue_); }

}  // namespace tempera
