/*
 * Builds the connection a client holds and turns the end of each call into what the caller sees. A
 * TLS connection checks server certificates either with gRPC's SSL credentials or with the
 * library's verifier, whose verdicts the connection shares with gRPC's handshake threads; an
 * unreachable connection has no channel and fails every call with its stored status. unary asks
 * the CallControl for a refusal first, then lets it judge the call's status, so stops and
 * deadlines win over the server's status. fail then throws a TrustError when the last handshake
 * failed on the certificate, else the RpcError from failure(), narrowed by throw_rpc_error.
 */
#include "client_connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

#include <utility>

#include "generic_calls.h"
#include "tempera_internal/secret_mask.h"

namespace tempera {

// The numbers of StatusCode are gRPC's: a status converts by its number.
static_assert(static_cast<int>(StatusCode::OK) == grpc::StatusCode::OK);
static_assert(static_cast<int>(StatusCode::CANCELLED) == grpc::StatusCode::CANCELLED);
static_assert(static_cast<int>(StatusCode::UNKNOWN) == grpc::StatusCode::UNKNOWN);
static_assert(static_cast<int>(StatusCode::INVALID_ARGUMENT) == grpc::StatusCode::INVALID_ARGUMENT);
static_assert(static_cast<int>(StatusCode::DEADLINE_EXCEEDED) == grpc::StatusCode::DEADLINE_EXCEEDED);
static_assert(static_cast<int>(StatusCode::NOT_FOUND) == grpc::StatusCode::NOT_FOUND);
static_assert(static_cast<int>(StatusCode::ALREADY_EXISTS) == grpc::StatusCode::ALREADY_EXISTS);
static_assert(static_cast<int>(StatusCode::PERMISSION_DENIED) == grpc::StatusCode::PERMISSION_DENIED);
static_assert(static_cast<int>(StatusCode::RESOURCE_EXHAUSTED) == grpc::StatusCode::RESOURCE_EXHAUSTED);
static_assert(static_cast<int>(StatusCode::FAILED_PRECONDITION) == grpc::StatusCode::FAILED_PRECONDITION);
static_assert(static_cast<int>(StatusCode::ABORTED) == grpc::StatusCode::ABORTED);
static_assert(static_cast<int>(StatusCode::OUT_OF_RANGE) == grpc::StatusCode::OUT_OF_RANGE);
static_assert(static_cast<int>(StatusCode::UNIMPLEMENTED) == grpc::StatusCode::UNIMPLEMENTED);
static_assert(static_cast<int>(StatusCode::INTERNAL) == grpc::StatusCode::INTERNAL);
static_assert(static_cast<int>(StatusCode::UNAVAILABLE) == grpc::StatusCode::UNAVAILABLE);
static_assert(static_cast<int>(StatusCode::DATA_LOSS) == grpc::StatusCode::DATA_LOSS);
static_assert(static_cast<int>(StatusCode::UNAUTHENTICATED) == grpc::StatusCode::UNAUTHENTICATED);

}  // namespace tempera

namespace tempera::client_connection {
namespace {

// gRPC's SSL credentials: the handshake checks the chain, and the security
// connector the name; a failure is an UNAVAILABLE with gRPC's text.
std::shared_ptr<grpc::ChannelCredentials> grpc_checked(const CertificateCheckPlan& plan) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = plan.root_pem;
  return grpc::SslCredentials(tls);
}

// gRPC's TLS credentials with the handshake's check of the chain and the
// per-call name check off, and the library's verifier doing both.
std::shared_ptr<grpc::ChannelCredentials> library_checked(const CertificateCheckPlan& plan,
                                                          std::shared_ptr<HandshakeVerdicts> verdicts) {
  grpc::experimental::TlsChannelCredentialsOptions tls;
  if (!plan.root_pem.empty()) {
    // The handshake itself verifies nothing; the roots keep gRPC from
    // loading the system's for it.
    tls.set_certificate_provider(std::make_shared<grpc::experimental::StaticDataCertificateProvider>(plan.root_pem));
    tls.watch_root_certs();
  }
  // Both checks are left to the verifier, which reports why a certificate failed and records it in
  // `verdicts` for trust_failure to read.
  tls.set_verify_server_certs(false);
  tls.set_check_call_host(false);
  tls.set_certificate_verifier(certificate_verifier(plan, std::move(verdicts)));
  return grpc::experimental::TlsCredentials(tls);
}

}  // namespace
}  // namespace tempera::client_connection

namespace tempera {

std::unique_ptr<TemperaClient::Connection> TemperaClient::Connection::tls(const std::string& target,
                                                                          const CertificateCheckPlan& plan,
                                                                          bool grpc_check) {
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(plan.name);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(kMaxSendMessageBytes);
  args.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kMaxResponseMetadataBytes);
  auto connection = std::make_unique<Connection>();
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (grpc_check) {
    credentials = client_connection::grpc_checked(plan);
  } else {
    // Shared: the verifier writes verdicts on gRPC's threads while trust_failure reads them on the
    // client's, and either may outlive the other.
    connection->verdicts = std::make_shared<HandshakeVerdicts>();
    credentials = client_connection::library_checked(plan, connection->verdicts);
  }
  connection->channel = grpc::CreateCustomChannel(target, credentials, args);
  // A non-null `calls` marks a connection with a channel; unary falls back to `refusal` only when
  // it is null.
  connection->calls = std::make_unique<grpc::GenericStub>(connection->channel);
  return connection;
}

std::unique_ptr<TemperaClient::Connection> TemperaClient::Connection::unreachable(std::string details) {
  auto connection = std::make_unique<Connection>();
  // channel and calls stay null, so every unary call ends with this status.
  connection->refusal = grpc::Status(grpc::StatusCode::UNAVAILABLE, std::move(details));
  return connection;
}

CallStatus TemperaClient::Connection::unary(CallControl& control, const char* method, const grpc::ByteBuffer& request,
                                            grpc::ByteBuffer& reply) const {
  // Checked before anything is sent: a stop already requested or a spent timeout or idle bound
  // fails the call without starting it.
  CallStatus status = control.refusal();
  if (!status.ok()) return status;
  // Still passed through outcome, so a deadline that has passed or a stop request is reported
  // instead of the stored UNAVAILABLE.
  if (!calls) return control.outcome(refusal);
  return control.outcome(unary_call(*calls, control.context(), method, request, reply));
}

RpcError TemperaClient::Connection::failure(const CallStatus& status, const std::optional<std::string>& secret) const {
  const auto code = static_cast<StatusCode>(status.status.error_code());
  // The secret is masked before the note is appended, so only the server's text is changed.
  std::string details = secret ? mask_secret(status.status.error_message(), *secret) : status.status.error_message();
  // A trust file without certificates overrides both code and cause: every failure reports cause
  // trust.
  if (untrusted) return RpcError(code, std::move(details), ErrorCause::trust);
  if (code == StatusCode::UNAVAILABLE) details += unavailable_note;
  return RpcError(code, std::move(details), status.cause);
}

std::optional<TrustError> TemperaClient::Connection::trust_failure(const CallStatus& status) const {
  // With gRPC's own check `verdicts` is null, so only the library's check can yield a TrustError,
  // and only for an UNAVAILABLE.
  if (!verdicts || status.status.error_code() != grpc::StatusCode::UNAVAILABLE) return std::nullopt;
  std::optional<TrustVerdict> verdict = verdicts->last_failure();
  // A later handshake that passed records nothing, clearing an earlier failure, so the call then
  // fails as a plain RpcError.
  if (!verdict) return std::nullopt;
  // With the system's roots, the note says where the trust file was looked for.
  return TrustError("TLS handshake with " + server + " failed: " + verdict->text + unavailable_note, ErrorCause::trust,
                    verdict->reason);
}

void TemperaClient::Connection::fail(const CallStatus& status, const std::optional<std::string>& secret) const {
  // The certificate's verdict goes first: an UNAVAILABLE caused by it throws TrustError, not
  // RpcError.
  if (std::optional<TrustError> untrusted_server = trust_failure(status)) throw *untrusted_server;
  throw_rpc_error(failure(status, secret));
}

void throw_rpc_error(RpcError failure) {
  // Only failures the caller's options caused are narrowed; a DEADLINE_EXCEEDED with cause remote,
  // such as one outcome judged the server's own, is thrown as a plain RpcError.
  if (failure.cause() == ErrorCause::stopped) {
    if (failure.code() == StatusCode::CANCELLED) throw StoppedError(failure.details());
    if (failure.code() == StatusCode::DEADLINE_EXCEEDED) throw DeadlineError(failure.details());
  }
  throw failure;
}

}  // namespace tempera
