#include "tempera/tempera_client.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "call_control.h"
#include "channel_target.h"
#include "server_list.h"
#include "tempera/error.h"
#include "tempera/model_filter.h"
#include "trust_roots.h"

namespace tempera {

std::filesystem::path default_trust_file() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path() / kTrustFileName;
}

TemperaClient::TemperaClient(std::string host, std::int64_t port) : host_(std::move(host)), port_(port) {}

TemperaClient::TemperaClient(std::string host, std::int64_t port, std::filesystem::path trust_file)
    : host_(std::move(host)), port_(port), options_{.trust_file = std::move(trust_file)} {}

TemperaClient::TemperaClient(std::string host, std::int64_t port, ConnectionOptions options)
    : host_(std::move(host)), port_(port), options_(std::move(options)) {}

TemperaClient::TemperaClient(std::vector<ServerAddress> servers, ConnectionOptions options)
    : host_(servers.empty() ? std::string() : servers.front().host),
      port_(servers.empty() ? kDefaultPort : servers.front().port),
      servers_(std::move(servers)),
      options_(std::move(options)) {}

TemperaClient::~TemperaClient() { close(); }

TemperaClient::TemperaClient(TemperaClient&&) noexcept = default;
TemperaClient& TemperaClient::operator=(TemperaClient&& other) noexcept {
  if (this != &other) {
    close();
    host_ = std::move(other.host_);
    port_ = other.port_;
    servers_ = std::move(other.servers_);
    options_ = std::move(other.options_);
    last_server_ = std::move(other.last_server_);
    channel_ = std::move(other.channel_);
    stub_ = std::move(other.stub_);
    unavailable_note_ = std::move(other.unavailable_note_);
    untrusted_ = other.untrusted_;
  }
  return *this;
}

std::string TemperaClient::target() const {
  if (servers_.empty()) return channel_target(host_, port_);
  std::string list;
  for (const ServerAddress& server : servers_) list += (list.empty() ? "" : ",") + server_text(server);
  return list;
}

std::pair<std::string, std::string> TemperaClient::channel_plan() const {
  if (servers_.empty()) {
    if (!is_tcp_port(port_)) return {target(), "port " + std::to_string(port_) + " is outside 1-65535"};
    return {target(), {}};
  }
  ResolvedServers resolved = resolve_servers(servers_);
  if (!resolved.target.empty()) return {resolved.target, {}};
  std::string why = "no server address";
  for (std::size_t i = 0; i < resolved.unresolved.size(); ++i) why += (i ? "; " : ": ") + resolved.unresolved[i];
  return {target(), why};
}

}  // namespace tempera

namespace tempera::tempera_client {
namespace {

// A channel that fails every call at once with UNAVAILABLE and `details`,
// without connecting anywhere.
std::shared_ptr<grpc::Channel> failing_channel(const std::string& target, const std::string& details) {
  grpc_init();  // the C++ channel holds the library from here on
  grpc_channel* lame = grpc_lame_client_channel_create(target.c_str(), GRPC_STATUS_UNAVAILABLE, details.c_str());
  auto channel = grpc::CreateChannelInternal("", lame, {});
  grpc_shutdown();
  return channel;
}

std::shared_ptr<grpc::Channel> tls_channel(const std::string& target, const std::string& root_pem,
                                           const std::string& tls_name) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = root_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(tls_name);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(kMaxSendMessageBytes);
  args.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kMaxResponseMetadataBytes);
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), args);
}

}  // namespace
}  // namespace tempera::tempera_client

namespace tempera {

void TemperaClient::_connect() {
  if (channel_) return;
  TrustRoots roots = load_trust_roots(options_.trust_file ? *options_.trust_file : default_trust_file());
  std::shared_ptr<grpc::Channel> channel;
  std::string note;
  bool untrusted = false;
  auto [channel_target, unreachable] = channel_plan();
  if (!unreachable.empty()) {
    channel = tempera_client::failing_channel(channel_target, unreachable);
  } else if (roots.unusable) {
    channel = tempera_client::failing_channel(channel_target, *roots.unusable);
    untrusted = true;
  } else {
    channel = tempera_client::tls_channel(channel_target, roots.pem, options_.tls_name);
    note = std::move(roots.unavailable_note);
  }
  stub_ = ImageGenerationService::NewStub(channel);
  channel_ = std::move(channel);
  unavailable_note_ = std::move(note);
  untrusted_ = untrusted;
}

ImageGenerationService::Stub& TemperaClient::_stub() {
  if (!stub_) throw Error("TemperaClient: not connected (call _connect first)");
  return *stub_;
}

RpcError TemperaClient::call_failure(const grpc::Status& status) const {
  std::string details = status.error_message();
  if (options_.shared_secret && !options_.shared_secret->empty()) {
    const std::string& secret = *options_.shared_secret;
    for (auto at = details.find(secret); at != std::string::npos; at = details.find(secret, at + 3)) {
      details.replace(at, secret.size(), "***");
    }
  }
  if (untrusted_) return RpcError(grpc::Status(status.error_code(), details), true);
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE) details += unavailable_note_;
  return RpcError(grpc::Status(status.error_code(), details));
}

void TemperaClient::remember_server(const grpc::ClientContext& context) {
  last_server_ = server_of_peer(context.peer());
}

EchoReply TemperaClient::echo_call(std::string_view name, const CallOptions& options) {
  _connect();
  EchoRequest request;
  request.set_name(std::string(name));
  if (options_.shared_secret) request.set_sharedsecret(*options_.shared_secret);
  CallControl control(options);
  grpc::Status status = control.refusal();
  grpc::ByteBuffer reply_bytes;
  if (status.ok()) {
    // The reply stays bytes through the call: gRPC's own parse would report
    // a reply it cannot parse as no reply at all.
    grpc::internal::RpcMethod method("/ImageGenerationService/Echo", grpc::internal::RpcMethod::NORMAL_RPC);
    status = grpc::internal::BlockingUnaryCall<EchoRequest, grpc::ByteBuffer>(
        channel_.get(), method, &control.context(), request, &reply_bytes);
    status = control.outcome(status);
  }
  if (!status.ok()) throw call_failure(status);
  remember_server(control.context());
  EchoReply reply;
  if (!grpc::SerializationTraits<EchoReply>::Deserialize(&reply_bytes, &reply).ok()) {
    throw RpcError(grpc::Status(grpc::StatusCode::INTERNAL, "the server's Echo reply could not be parsed"));
  }
  return reply;
}

std::string TemperaClient::echo(std::string_view message, const CallOptions& options) {
  return std::move(*echo_call(message, options).mutable_message());
}

EchoReply TemperaClient::echo_reply(std::string_view message, const CallOptions& options) {
  return echo_call(message, options);
}

std::vector<std::string> TemperaClient::list_models(bool filtered, const CallOptions& options) {
  EchoReply reply = echo_call("models", options);
  std::vector<std::string> files(std::make_move_iterator(reply.mutable_files()->begin()),
                                 std::make_move_iterator(reply.mutable_files()->end()));
  return filtered ? filter_models(std::move(files)) : files;
}

FileExistence TemperaClient::files_exist(const std::vector<std::string>& files, const CallOptions& options) {
  _connect();
  FileListRequest request;
  for (const auto& name : files) request.add_files(name);
  if (options_.shared_secret) request.set_sharedsecret(*options_.shared_secret);
  FileExistenceResponse reply;
  CallControl control(options);
  grpc::Status status = control.refusal();
  if (status.ok()) status = control.outcome(stub_->FilesExist(&control.context(), request, &reply));
  if (!status.ok()) throw call_failure(status);
  remember_server(control.context());

  FileExistence result;
  std::unordered_map<std::string_view, std::size_t> position;
  int pairs = std::min(reply.files_size(), reply.existences_size());
  for (int i = 0; i < pairs; ++i) {
    const std::string& name = reply.files(i);
    auto [it, inserted] = position.try_emplace(name, result.size());
    if (inserted) {
      result.emplace_back(name, reply.existences(i));
    } else {
      result[it->second].second = reply.existences(i);
    }
  }
  return result;
}

void TemperaClient::close() noexcept {
  stub_.reset();
  channel_.reset();
}

}  // namespace tempera
