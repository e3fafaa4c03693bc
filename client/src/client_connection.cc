#include "client_connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <utility>

#include "generic_calls.h"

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

std::unique_ptr<TemperaClient::Connection> TemperaClient::Connection::tls(const std::string& target,
                                                                          const std::string& root_pem,
                                                                          const std::string& tls_name) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = root_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(tls_name);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(kMaxSendMessageBytes);
  args.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kMaxResponseMetadataBytes);
  auto connection = std::make_unique<Connection>();
  connection->channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), args);
  connection->calls = std::make_unique<grpc::GenericStub>(connection->channel);
  return connection;
}

std::unique_ptr<TemperaClient::Connection> TemperaClient::Connection::unreachable(std::string details) {
  auto connection = std::make_unique<Connection>();
  connection->refusal = grpc::Status(grpc::StatusCode::UNAVAILABLE, std::move(details));
  return connection;
}

CallStatus TemperaClient::Connection::unary(CallControl& control, const char* method, const grpc::ByteBuffer& request,
                                            grpc::ByteBuffer& reply) const {
  CallStatus status = control.refusal();
  if (!status.ok()) return status;
  if (!calls) return control.outcome(refusal);
  return control.outcome(unary_call(*calls, control.context(), method, request, reply));
}

RpcError TemperaClient::Connection::failure(const CallStatus& status, const std::optional<std::string>& secret) const {
  const auto code = static_cast<StatusCode>(status.status.error_code());
  std::string details = status.status.error_message();
  if (secret && !secret->empty()) {
    for (auto at = details.find(*secret); at != std::string::npos; at = details.find(*secret, at + 3)) {
      details.replace(at, secret->size(), "***");
    }
  }
  if (untrusted) return RpcError(code, std::move(details), ErrorCause::trust);
  if (code == StatusCode::UNAVAILABLE) details += unavailable_note;
  return RpcError(code, std::move(details), status.cause);
}

}  // namespace tempera
