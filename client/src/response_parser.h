// One message of the GenerateImage stream, parsed from the bytes gRPC
// received so that its images cost no more memory than the message itself.
//
// gRPC's own parse keeps the received bytes until the whole message is
// parsed and grows each image string step by step, which for one large image
// needs about three times its size. Here each image is copied into a string
// of its exact size, and the received bytes are released (and their pages
// given back) as the copy passes them; the rest of the message goes through
// protobuf's parser.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include "imageService.pb.h"

namespace tempera {

// Parses `bytes` (left empty) into `response`. Returns false when they are
// not a valid ImageGenerationResponse, as protobuf would judge it (a text
// field that is not UTF-8 included).
bool parse_generation_response(grpc::ByteBuffer& bytes, ImageGenerationResponse& response);

}  // namespace tempera
