#include "tempera/tempera_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "tempera/error.h"
#include "tempera/file_io.h"

namespace tempera {

std::filesystem::path default_trust_file() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path() / kTrustFileName;
}

TemperaClient::TemperaClient(std::string host, std::int64_t port) : host_(std::move(host)), port_(port) {}

TemperaClient::TemperaClient(std::string host, std::int64_t port, std::filesystem::path trust_file)
    : host_(std::move(host)), port_(port), trust_file_(std::move(trust_file)) {}

TemperaClient::~TemperaClient() { close(); }

TemperaClient::TemperaClient(TemperaClient&&) noexcept = default;
TemperaClient& TemperaClient::operator=(TemperaClient&& other) noexcept {
  if (this != &other) {
    close();
    host_ = std::move(other.host_);
    port_ = other.port_;
    trust_file_ = std::move(other.trust_file_);
    channel_ = std::move(other.channel_);
    stub_ = std::move(other.stub_);
  }
  return *this;
}

std::string TemperaClient::target() const { return host_ + ":" + std::to_string(port_); }

namespace {
// The trust file's PEM text; empty when nothing is at the path, so that
// gRPC's default roots apply.
std::string read_trust_roots(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  try {
    return read_file(path);
  } catch (const Error& e) {
    throw Error(std::string("trust file: ") + e.what());
  }
}
}  // namespace

void TemperaClient::_connect() {
  if (channel_) return;
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = read_trust_roots(trust_file_ ? *trust_file_ : default_trust_file());
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(kTlsTargetName);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(kMaxSendMessageBytes);
  auto channel = grpc::CreateCustomChannel(target(), grpc::SslCredentials(tls), args);
  stub_ = ImageGenerationService::NewStub(channel);
  channel_ = std::move(channel);
}

ImageGenerationService::Stub& TemperaClient::_stub() {
  if (!stub_) throw Error("TemperaClient: not connected (call _connect first)");
  return *stub_;
}

std::string TemperaClient::echo(std::string_view message) {
  _connect();
  EchoRequest request;
  request.set_name(std::string(message));
  EchoReply reply;
  grpc::ClientContext context;
  grpc::Status status = stub_->Echo(&context, request, &reply);
  if (!status.ok()) throw RpcError(status);
  return std::move(*reply.mutable_message());
}

FileExistence TemperaClient::files_exist(const std::vector<std::string>& files) {
  _connect();
  FileListRequest request;
  for (const auto& name : files) request.add_files(name);
  FileExistenceResponse reply;
  grpc::ClientContext context;
  grpc::Status status = stub_->FilesExist(&context, request, &reply);
  if (!status.ok()) throw RpcError(status);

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
