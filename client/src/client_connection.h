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
#include <utility>
#include <vector>

#include "call_control.h"
#include "certificate_check.h"
#include "imageService.grpc.pb.h"
#include "tempera/error.h"
#include "tempera/tempera_client.h"

namespace tempera {

struct TemperaClient::Connection {
  // A TLS channel to `target` that trusts plan.root_pem (the system's roots
  // when empty) and checks the server's certificate for plan.name: with the
  // library's own check (certificate_check.h), whose verdicts the
  // connection keeps, or with `grpc_check` gRPC's own, as gRPC's SSL
  // credentials do.
  static std::unique_ptr<Connection> tls(const std::string& target, const CertificateCheckPlan& plan, bool grpc_check);
  // No channel: every call fails at once with UNAVAILABLE and `details`,
  // without connecting anywhere.
  static std::unique_ptr<Connection> unreachable(std::string details);

  // Runs one unary call of `method` under `control`; the reply's bytes go to
  // `reply`.
  CallStatus unary(CallControl& control, const char* method, const grpc::ByteBuffer& request,
                   grpc::ByteBuffer& reply) const;
  // The RpcError of a call that ended with `status`: with the trust note for
  // UNAVAILABLE, and `secret`, where the server's text holds it, replaced by
  // "***" (mask_secret).
  RpcError failure(const CallStatus& status, const std::optional<std::string>& secret) const;
  // The TrustError of a call that ended with UNAVAILABLE after the last
  // handshake of the channel failed on the server's certificate; nothing
  // otherwise.
  std::optional<TrustError> trust_failure(const CallStatus& status) const;
  // Throws what a call that ended with `status` fails with: trust_failure,
  // else failure() as throw_rpc_error throws it.
  [[noreturn]] void fail(const CallStatus& status, const std::optional<std::string>& secret) const;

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
  // The verdicts of the library's certificate check; null with gRPC's own.
  std::shared_ptr<HandshakeVerdicts> verdicts;
  // How a TrustError names the server: the client's target.
  std::string server;
  // For a list of servers: each address the channel dials, as
  // server_of_peer names it, with the entry it came from.
  std::vector<std::pair<std::string, std::string>> entries;
};

// Throws `failure` as what it is: StoppedError for a CANCELLED and
// DeadlineError for a DEADLINE_EXCEEDED that the caller's options caused
// (cause stopped), else `failure` itself.
[[noreturn]] void throw_rpc_error(RpcError failure);

}  // namespace tempera
