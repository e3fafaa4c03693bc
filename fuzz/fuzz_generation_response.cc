// Arbitrary bytes as a message of the GenerateImage stream, cut into slices
// as gRPC might hand them over: the stream's parser reaches protobuf's
// verdict and, for a valid message, the same message; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "response_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the slice size (1 to 256 bytes).
  std::size_t slice_size = static_cast<std::size_t>(data[0]) + 1;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<grpc::Slice> slices;
  for (std::size_t i = 0; i < bytes.size(); i += slice_size) slices.emplace_back(bytes.substr(i, slice_size));
  grpc::ByteBuffer buffer(slices.data(), slices.size());

  ImageGenerationResponse expected, parsed;
  bool valid = expected.ParseFromString(bytes);
  if (tempera::parse_generation_response(buffer, parsed) != valid) std::abort();
  if (valid && parsed.SerializeAsString() != expected.SerializeAsString()) std::abort();
  return 0;
}
