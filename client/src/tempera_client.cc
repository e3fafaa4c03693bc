/*
 * Client for the image service over gRPC. A TemperaClient holds either one host and port or a list
 * of servers, along with connection options, and builds its Connection lazily on the first call
 * that needs one. _connect loads the trust roots and plans the channel target, resolving and
 * shuffling a list. It then stores either a TLS connection or an unreachable one that carries the
 * reason. Calls are sent and received as raw bytes and parsed here, after which record_server maps
 * the gRPC peer back to the address and list entry that answered. A refused call may be probed
 * with an extra Echo to tell a missing shared secret apart from other refusals.
 */
#include "tempera/tempera_client.h"

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "call_control.h"
#include "channel_target.h"
#include "client_connection.h"
#include "generic_calls.h"
#include "imageService.pb.h"
#include "server_list.h"
#include "tempera/error.h"
#include "tempera/model_filter.h"
#include "tempera_internal/grpc_runtime.h"
#include "trust_roots.h"

namespace tempera::tempera_client {
namespace {

// `bytes` parsed into `message`, as gRPC parses a reply.
bool parse(grpc::ByteBuffer& bytes, google::protobuf::Message& message) {
  // Uses gRPC's protobuf SerializationTraits, so a reply is judged the way a generated stub would
  // judge it; any non-OK status counts as a failed parse.
  return grpc::SerializationTraits<google::protobuf::Message>::Deserialize(&bytes, &message).ok();
}

// The name of the Echo call that asks why a call was refused.
constexpr std::string_view kRefusalProbe = "hello";

// How a TrustError names the roots: the trust file, or the system's roots.
std::string roots_name(const std::filesystem::path& trust_file, const TrustRoots& roots) {
  // An empty pem means load_trust_roots fell back to gRPC's default roots, so the text names the
  // system's roots rather than a file.
  if (roots.pem.empty()) return "the system's root certificates";
  return "the trust file " + trust_file.string();
}

}  // namespace
}  // namespace tempera::tempera_client

namespace tempera {

// Looks for the trust file beside the running executable, found through /proc/self/exe. When the
// link cannot be read it returns an empty path, which load_trust_roots takes to mean no file was
// looked for.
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

// In list mode host_ and port_ only mirror the first entry, or an empty host and kDefaultPort when
// the list is empty. channel_plan and target() work from servers_ instead.
TemperaClient::TemperaClient(std::vector<ServerAddress> servers, ConnectionOptions options)
    : host_(servers.empty() ? std::string() : servers.front().host),
      port_(servers.empty() ? kDefaultPort : servers.front().port),
      servers_(std::move(servers)),
      server_list_(true),
      options_(std::move(options)) {}

TemperaClient::~TemperaClient() { close(); }

TemperaClient::TemperaClient(TemperaClient&&) noexcept = default;
// Closes this client's own connection before taking the other's. Self-assignment is skipped
// because close would destroy the very connection being kept.
TemperaClient& TemperaClient::operator=(TemperaClient&& other) noexcept {
  if (this != &other) {
    close();
    host_ = std::move(other.host_);
    port_ = other.port_;
    servers_ = std::move(other.servers_);
    server_list_ = other.server_list_;
    options_ = std::move(other.options_);
    last_server_ = std::move(other.last_server_);
    last_entry_ = std::move(other.last_entry_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

// Gives the text that names the server in messages: channel_target's form for one host, or each
// entry's server_text joined by commas, so entries A and B give "A,B".
std::string TemperaClient::target() const {
  if (!server_list_) return channel_target(host_, port_);
  std::string list;
  for (const ServerAddress& server : servers_) list += (list.empty() ? "" : ",") + server_text(server);
  return list;
}

// The dial target, the reason it cannot be dialled, and the pairs of address and entry from
// resolution; the pairs are empty for a single host.
struct TemperaClient::ChannelPlan {
  std::string target;
  std::string unreachable;  // why the target cannot be dialled; empty when it can
  std::vector<std::pair<std::string, std::string>> entries;
};

// A single host is only checked here, not resolved. A list is resolved on each call, so each
// reconnect after close resolves and shuffles again.
TemperaClient::ChannelPlan TemperaClient::channel_plan() const {
  if (!server_list_) {
    // An empty host, as TemperaClient({}) gives, names no server.
    if (host_.empty()) return {target(), "no server address", {}};
    if (!is_tcp_port(port_)) return {target(), "port " + std::to_string(port_) + " is outside 1-65535", {}};
    return {target(), {}, {}};
  }
  ResolvedServers resolved = resolve_servers(servers_);
  // One resolved address is enough to dial; the failures of the other entries are dropped.
  if (!resolved.target.empty()) return {std::move(resolved.target), {}, std::move(resolved.entries)};
  std::string why = "no server address";
  // When nothing resolved, every failure is joined in, so two failures X and Y give "no server
  // address: X; Y".
  for (std::size_t i = 0; i < resolved.unresolved.size(); ++i) why += (i ? "; " : ": ") + resolved.unresolved[i];
  return {target(), why, {}};
}

// Sets last_server_ from the peer, and last_entry_ to the first list entry whose address matches.
// For a single host the entry is target(). A list client whose peer matches no address keeps an
// empty entry.
void TemperaClient::record_server(const std::string& peer) {
  last_server_ = server_of_peer(peer);
  last_entry_ = server_list_ ? std::string() : target();
  if (!connection_) return;
  for (const auto& [address, entry] : connection_->entries) {
    if (address == last_server_) {
      last_entry_ = entry;
      break;
    }
  }
}

// Runs once per connection; later calls return at once until close resets it. A TrustError from an
// unreadable trust file is thrown before any resolution and leaves connection_ unset, so the next
// call tries again. An unreachable plan takes precedence over unusable roots.
void TemperaClient::_connect() {
  if (connection_) return;
  quiet_grpc_logging_unless_asked();
  // A trust_file option that is set replaces the default, even when it is an empty path, which
  // means no file is looked for.
  const std::filesystem::path trust_file = options_.trust_file ? *options_.trust_file : default_trust_file();
  TrustRoots roots = load_trust_roots(trust_file);
  ChannelPlan plan = channel_plan();
  if (!plan.unreachable.empty()) {
    connection_ = Connection::unreachable(std::move(plan.unreachable));
  } else if (roots.unusable) {
    connection_ = Connection::unreachable(std::move(*roots.unusable));
    connection_->untrusted = true;
  } else {
    std::string roots_name = tempera_client::roots_name(trust_file, roots);  // before the roots move
    CertificateCheckPlan check{
        .root_pem = std::move(roots.pem), .roots_name = std::move(roots_name), .name = options_.tls_name};
    connection_ = Connection::tls(plan.target, check, options_.grpc_certificate_check);
    connection_->unavailable_note = std::move(roots.unavailable_note);
  }
  // server and entries are set on every path, unreachable connections included.
  connection_->server = target();
  connection_->entries = std::move(plan.entries);
}

TemperaClient::Connection& TemperaClient::open() {
  _connect();
  return *connection_;
}

// Builds the stub on first use and caches it in the connection. A connection without a channel
// first hands its stored refusal to fail.
template <>
ImageGenerationService::Stub& TemperaClient::generated_stub<ImageGenerationService::Stub>() {
  if (!connection_) throw Error("TemperaClient: not connected (call _connect first)", ErrorCause::unspecified);
  Connection& connection = *connection_;
  if (!connection.channel) connection.fail({connection.refusal}, options_.shared_secret);
  if (!connection.generated) connection.generated = ImageGenerationService::NewStub(connection.channel);
  return *connection.generated;
}

EchoResult TemperaClient::echo_reply(std::string_view message, const CallOptions& options) {
  Connection& connection = open();
  EchoRequest request;
  request.set_name(std::string(message));
  if (options_.shared_secret) request.set_sharedsecret(*options_.shared_secret);
  CallControl control(options);
  // The reply stays bytes through the call and is parsed here: gRPC's own
  // parse would report a reply it cannot parse as no reply at all.
  grpc::ByteBuffer reply_bytes;
  CallStatus status = connection.unary(control, kEchoMethod, message_bytes(request), reply_bytes);
  // There is no refusal probe here, so explain_refusal's own probe, which is itself an echo_reply,
  // cannot start another.
  if (!status.ok()) connection.fail(status, options_.shared_secret);
  // The answering server is recorded only after the call has succeeded.
  record_server(control.context().peer());
  EchoReply reply;
  if (!tempera_client::parse(reply_bytes, reply)) {
    throw RpcError(StatusCode::INTERNAL, "the server's Echo reply could not be parsed");
  }
  return EchoResult{.message = std::move(*reply.mutable_message()),
                    .files = {std::make_move_iterator(reply.mutable_files()->begin()),
                              std::make_move_iterator(reply.mutable_files()->end())},
                    .shared_secret_missing = reply.sharedsecretmissing()};
}

// Echo that also turns a reply flagging a missing shared secret into SharedSecretError, which is
// told whether a secret was sent.
std::string TemperaClient::echo(std::string_view message, const CallOptions& options) {
  EchoResult reply = echo_reply(message, options);
  if (reply.shared_secret_missing) throw SharedSecretError(options_.shared_secret.has_value());
  return std::move(reply.message);
}

// Sends Echo with the name "models" and takes the reply's files as the model list, passing them
// through filter_models when filtered is set.
std::vector<std::string> TemperaClient::list_models(bool filtered, const CallOptions& options) {
  EchoResult reply = echo_reply("models", options);
  if (reply.shared_secret_missing) throw SharedSecretError(options_.shared_secret.has_value());
  return filtered ? filter_models(std::move(reply.files)) : std::move(reply.files);
}

// Acts only when explain_refusals is set and the failure is a remote PERMISSION_DENIED or
// UNAUTHENTICATED. It then sends the probe Echo with the call's remaining options, and throws
// SharedSecretError if the reply says the secret is missing. Otherwise it returns and the caller
// throws the original failure.
void TemperaClient::explain_refusal(const RpcError& failure, const CallOptions& rest) {
  if (!options_.explain_refusals || failure.cause() != ErrorCause::remote ||
      (failure.code() != StatusCode::PERMISSION_DENIED && failure.code() != StatusCode::UNAUTHENTICATED)) {
    return;
  }
  bool missing = false;
  try {
    missing = echo_reply(tempera_client::kRefusalProbe, rest).shared_secret_missing;
  } catch (const Error&) {
    return;  // the call's own failure says what there is to say
  }
  if (missing) throw SharedSecretError(options_.shared_secret.has_value());
}

FileExistence TemperaClient::files_exist(const std::vector<std::string>& files, const CallOptions& options) {
  Connection& connection = open();
  FileListRequest request;
  for (const auto& name : files) request.add_files(name);
  if (options_.shared_secret) request.set_sharedsecret(*options_.shared_secret);
  CallControl control(options);
  grpc::ByteBuffer reply_bytes;
  CallStatus status = connection.unary(control, kFilesExistMethod, message_bytes(request), reply_bytes);
  FileExistenceResponse reply;
  // A reply that cannot be parsed counts as none, as gRPC's own call has it.
  if (status.ok() && !tempera_client::parse(reply_bytes, reply)) status = control.outcome(no_reply_status());
  if (!status.ok()) {
    // Trust failures go to fail before any refusal probe is tried.
    if (connection.trust_failure(status)) connection.fail(status, options_.shared_secret);
    // Any other failure becomes an RpcError, which explain_refusal may replace with a
    // SharedSecretError before it is thrown.
    RpcError failure = connection.failure(status, options_.shared_secret);
    explain_refusal(failure, control.rest());
    throw_rpc_error(std::move(failure));
  }
  record_server(control.context().peer());

  FileExistence result;
  // The keys view strings held by reply, which lives until the function returns.
  std::unordered_map<std::string_view, std::size_t> position;
  // Reads only as many pairs as both lists hold, so 3 names with 2 flags give 2 results. A
  // repeated name keeps its first position and takes the last flag: names a, b, a with flags true,
  // false, false give (a,false), (b,false).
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

// The next call through open builds a fresh connection, reading the trust file and planning the
// target again.
void TemperaClient::close() noexcept { connection_.reset(); }

}  // namespace tempera
