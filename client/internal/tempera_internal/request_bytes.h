// A GenerateImage request as the bytes gRPC sends, with a reference blob that
// is referred to rather than copied: the request's other fields are
// serialized around it, byte for byte as protobuf serializes the whole
// message.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <cstddef>
#include <optional>
#include <string>

#include "imageService.pb.h"
#include "tempera_internal/tensor_blob.h"

namespace tempera {

// The size of `request` serialized with one more `contents` entry of
// `blob_bytes` bytes (none when unset).
std::size_t serialized_size(const ImageGenerationRequest& request, std::optional<std::size_t> blob_bytes);

// `request` with `blob`, when given, as one more `contents` entry, serialized
// into a byte buffer. The blob is taken over: the buffer's middle slice is
// its bytes and frees them when gRPC is done with them.
grpc::ByteBuffer serialize_request(const ImageGenerationRequest& request, std::optional<TensorBlob> blob);

}  // namespace tempera
