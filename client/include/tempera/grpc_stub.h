// TemperaClient::_stub(): the generated gRPC stub over a client's open
// channel, for a direct call that the client's own operations do not make:
//   #include <tempera/grpc_stub.h>
//   client._connect();
//   grpc::ClientContext context;
//   EchoRequest request;
//   EchoReply reply;
//   grpc::Status status = client._stub().Echo(&context, request, &reply);
// The call is the caller's own: no deadline, stop token, shared secret or
// trust note of the client applies to it.
//
// Unlike tempera/tempera.h, this header includes gRPC and the generated
// messages and stub (installed in include/tempera/proto, which the package's
// include directories hold).
//
// Threads: as TemperaClient; the stub itself may serve calls on several
// threads at once, as gRPC's stubs do, while the client stays open.
#pragma once

#include "imageService.grpc.pb.h"
#include "tempera/tempera_client.h"

namespace tempera {

template <>
ImageGenerationService::Stub& TemperaClient::generated_stub<ImageGenerationService::Stub>();

inline auto& TemperaClient::_stub() { return generated_stub<ImageGenerationService::Stub>(); }

}  // namespace tempera
