/*
 * Turns an ImageGenerationRequest into gRPC bytes. Without a blob the request is serialized whole.
 * With one, the output is the fields numbered up to `contents`, then an extra `contents` key and
 * length, then the blob's own bytes as a slice that takes them over without copying, then the
 * higher-numbered fields. serialized_size gives the length this produces.
 */
#include "tempera_internal/request_bytes.h"

#include <grpcpp/support/slice.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tempera::request_bytes {
namespace {

constexpr int kContents = ImageGenerationRequest::kContentsFieldNumber;

// `request` with only the fields numbered up to `kContents` (up_to) or above it.
std::string serialized_part(const ImageGenerationRequest& request, bool up_to) {
  ImageGenerationRequest part = request;
  const google::protobuf::Reflection* reflection = part.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(part, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    // A `contents` value already set in the request stays in the head, ahead of the appended blob.
    if ((field->number() <= kContents) != up_to) reflection->ClearField(&part, field);
  }
  return part.SerializeAsString();
}

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) value >>= 7, ++size;
  return size;
}

// The key of a length-delimited `contents` entry.
constexpr std::uint64_t kContentsKey = (std::uint64_t{kContents} << 3) | 2;

}  // namespace
}  // namespace tempera::request_bytes

namespace tempera {

std::size_t serialized_size(const ImageGenerationRequest& request, std::optional<std::size_t> blob_bytes) {
  // The request's own size plus one more length-delimited entry: its key, its length varint and
  // the blob bytes.
  std::size_t size = request.ByteSizeLong();
  if (blob_bytes)
    size +=
        request_bytes::varint_size(request_bytes::kContentsKey) + request_bytes::varint_size(*blob_bytes) + *blob_bytes;
  return size;
}

grpc::ByteBuffer serialize_request(const ImageGenerationRequest& request, std::optional<TensorBlob> blob) {
  if (!blob) {
    const std::string bytes = request.SerializeAsString();
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
  }
  std::string head = request_bytes::serialized_part(request, true);
  request_bytes::put_varint(head, request_bytes::kContentsKey);
  request_bytes::put_varint(head, blob->size);
  const std::string tail = request_bytes::serialized_part(request, false);
  std::vector<grpc::Slice> slices;
  slices.reserve(3);
  slices.emplace_back(head);
  // The slice takes the bytes over at once: its release frees them.
  const std::size_t size = blob->size;
  // Because the slice releases the bytes with std::free, the blob's data must come from the malloc
  // family.
  char* bytes = blob->data.release();
  slices.emplace_back(
      bytes, size, [](void* p) { std::free(p); }, bytes);
  if (!tail.empty()) slices.emplace_back(tail);
  return grpc::ByteBuffer(slices.data(), slices.size());
}

}  // namespace tempera
