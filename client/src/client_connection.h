// TemperaClient::Connection: what a client holds while it is open: the
// channel, the generic stub that carries the library's calls over it, the
// generated stub of _stub(), and what the failures of calls on it say.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <optional>
#include <string>

#include "call_control.h"
#include "imageService.grpc.pb.h"
#include "tempera/error.h"
#include "tempera/tempera_client.h"

namespace tempera {

struct TemperaClient::Connection {
  // A TLS channel to `target` that trusts `root_pem` (gRPC's default roots
  // when empty) and checks the server's certificate for `tls_name`.
  static std::unique_ptr<Connection> tls(const std::string& target, const std::string& root_pem,
                                         const std::string& tls_name);
  // No channel: every call fails at once with UNAVAILABLE and `details`,
  // without connecting anywhere.
  static std::unique_ptr<Connection> unreachable(std::string details);

  // Runs one unary call of `method` under `control`; the reply's bytes go to
  // `reply`.
  CallStatus unary(CallControl& control, const char* method, const grpc::ByteBuffer& request,
                   grpc::ByteBuffer& reply) const;
  // The RpcError of a call that ended with `status`: with the trust note for
  // UNAVAILABLE, and `secret`, where the server's text holds it, replaced by
  // "***".
  RpcError failure(const CallStatus& status, const std::optional<std::string>& secret) const;

  // Null for an unreachable connection.
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> calls;
  // The status every call fails with when there is no channel.
  grpc::Status refusal;
  // Made over `channel` by the first _stub().
  std::unique_ptr<ImageGenerationService::Stub> generated;
  // Appended to the details of UNAVAILABLE failures.
  std::string unavailable_note;
  // Every call fails because the trust file holds no certificate.
  bool untrusted = false;
};

}  // namespace tempera
