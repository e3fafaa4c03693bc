// TemperaClient: the library's handle on one Tempera server.
//
// The client stores a host and a port and opens one TLS channel to the
// service ImageGenerationService the first time a remote call needs it (the
// connect step); every later call shares that channel until close(). The
// destructor closes, so a client serves as a scoped resource: leaving the
// scope by an exception closes the channel and lets the exception pass on.
//
// Trust: the server's certificate must be valid for the name "localhost"
// (or the ConnectionOptions' tls_name), whatever host is dialled, and chain
// to the roots of the trust file (ca_chain.pem beside the executable unless
// the caller names another); with no file there, or an empty one, the
// system's roots apply, and the details of every UNAVAILABLE failure end
// with a note that says so and where the file was looked for. A TLS
// handshake that fails on the server's certificate fails the call with
// TrustError, whose reason() says why (ConnectionOptions::
// grpc_certificate_check keeps gRPC's own check and its UNAVAILABLE
// instead). A file with text but no PEM certificate fails every call with
// UNAVAILABLE, naming the file. The file is read once per opened channel.
//
// A server that wants a shared secret it did not get, or refused the one
// sent, fails echo() and list_models() with SharedSecretError, and
// files_exist() and generate() too once Echo has said so after a refusal
// (ConnectionOptions::explain_refusals).
//
// Remote calls block the calling thread and throw tempera::RpcError on a
// non-OK status. They carry no deadline unless their CallOptions set one
// (DeadlineError when it passes), and a stop request on CallOptions::stop
// cancels them (StoppedError; call_options.h). The calls that take
// CallOptions or GenerateOptions write nothing to standard output or error:
// only the streams their options name.
// A port outside 1-65535 fails every remote call with UNAVAILABLE, details
// "port <n> is outside 1-65535", without any connection attempt.
//
// The header includes no gRPC or protobuf header: what a client holds of
// gRPC (its channel and stubs) is out of sight, and tempera/grpc_stub.h,
// which includes them, gives the generated stub to the few callers that
// need it.
//
// Threads: a client belongs to one thread; only the stop sources of its
// calls may be used from others.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tempera/call_options.h"
#include "tempera/connection_options.h"
#include "tempera/error.h"
#include "tempera/generate_options.h"
#include "tempera/generation_config.h"
#include "tempera/generation_result.h"

namespace tempera {

// Channel settings: every message the client sends or accepts must fit these.
inline constexpr int kMaxSendMessageBytes = 104857600;     // 100 MiB
inline constexpr int kMaxReceiveMessageBytes = 524288000;  // 500 MiB
// The response metadata (headers and trailers, among them the status detail
// percent-encoded) that the client accepts: eight times gRPC's default of
// 8 KiB, so that a server's error text of thousands of characters arrives
// whole with its code. Past it the call fails as gRPC reports it.
inline constexpr int kMaxResponseMetadataBytes = 65536;  // 64 KiB
inline constexpr const char* kTrustFileName = "ca_chain.pem";
// kTlsTargetName ("localhost") and kDefaultPort (7859): connection_options.h.

// File names paired with the server's answer, in the order in which each name
// first occurs in the reply.
using FileExistence = std::vector<std::pair<std::string, bool>>;

// What an Echo call answers.
struct EchoResult {
  // The reply's message.
  std::string message;
  // The server's files, in its order (duplicates and empty names included).
  std::vector<std::string> files;
  // The server says that it wants a shared secret that the request did not
  // carry, or carried wrong (sharedSecretMissing).
  bool shared_secret_missing = false;
};

class TemperaClient {
 public:
  // Stores the address only: no I/O, no validation, cannot fail. The channel
  // target is host + ":" + port in decimal; an IPv6 address given without
  // brackets ("::1", "fe80::1%eth0") is put in brackets. An empty host
  // (TemperaClient({}) among others) fails every remote call as an empty
  // list of servers does: UNAVAILABLE, details "no server address".
  explicit TemperaClient(std::string host = "localhost", std::int64_t port = kDefaultPort);
  // As above, with the trust file at the given path instead of beside the
  // executable.
  TemperaClient(std::string host, std::int64_t port, std::filesystem::path trust_file);
  // As above, with the trust, name check and shared secret of `options`.
  TemperaClient(std::string host, std::int64_t port, ConnectionOptions options);
  // A client for several servers, each entry one server (its name resolved
  // at the connect step, every address it has). The channel dials the
  // addresses of every entry in a random order with gRPC's pick_first
  // policy: a call goes to the first that accepts the connection, passing
  // over those that refuse it. An entry whose name does not resolve is left
  // out; when none resolves, or the list is empty, every remote call fails
  // with UNAVAILABLE, details "no server address" and each entry's reason
  // after ": " ("gpu-1:7859: cannot resolve the name: ..."), joined by "; ".
  // host() and port() are the first entry's ("" and kDefaultPort for an
  // empty list).
  explicit TemperaClient(std::vector<ServerAddress> servers, ConnectionOptions options = {});
  ~TemperaClient();

  TemperaClient(TemperaClient&&) noexcept;
  TemperaClient& operator=(TemperaClient&&) noexcept;
  TemperaClient(const TemperaClient&) = delete;
  TemperaClient& operator=(const TemperaClient&) = delete;

  const std::string& host() const { return host_; }
  std::int64_t port() const { return port_; }
  // "host:port", the channel target ("[::1]:7859" for the host "::1"); for
  // a list, the entries so, joined by ",".
  std::string target() const;
  const ConnectionOptions& connection() const { return options_; }
  // The server that the last successful remote call went to, as "ip:port"
  // ("[::1]:7859" for IPv6); empty before one.
  const std::string& last_server() const { return last_server_; }
  // The entry that last_server() came from, as server_text() writes it
  // ("gpu-1:7859"): for a list, the first entry whose name resolved to that
  // address; for one host, target(). Empty before a successful call.
  const std::string& last_entry() const { return last_entry_; }

  // The connect step: opens the channel unless it is open. Makes no network
  // traffic (gRPC connects on the first call). Throws tempera::TrustError
  // when the trust file exists but cannot be read; the client then stays
  // closed.
  void _connect();
  // The generated stub over the open channel (ImageGenerationService::Stub&),
  // for one direct call. Defined in tempera/grpc_stub.h, which a caller
  // includes to use it. Throws tempera::Error when the client is not
  // connected, and the RpcError that every call fails with when its channel
  // cannot be dialled (see the constructors).
  inline auto& _stub();
  bool is_open() const { return connection_ != nullptr; }

  // Sends Echo with `message` as its name and returns the reply's message.
  // A reply that is no valid EchoReply fails with INTERNAL, details "the
  // server's Echo reply could not be parsed"; one that says the server
  // misses the shared secret with SharedSecretError.
  std::string echo(std::string_view message = "hello", const CallOptions& options = {});
  // As echo(), returning the whole reply (its files and whether the server
  // missed a shared secret) whatever it says.
  EchoResult echo_reply(std::string_view message, const CallOptions& options = {});
  // Asks which of `files` the server holds. Names the reply omits are absent
  // from the result; a name listed twice takes its later flag. A refusal
  // that Echo explains by the shared secret fails with SharedSecretError.
  FileExistence files_exist(const std::vector<std::string>& files, const CallOptions& options = {});
  // The server's model files, in its order (one Echo call with the name
  // "models"). When `filtered`, the files that are no models to generate
  // with are left out (model_filter.h); duplicates and empty names stay.
  // Fails as echo() does: a reply that says the server misses the shared
  // secret is SharedSecretError, never a list.
  std::vector<std::string> list_models(bool filtered = true, const CallOptions& options = {});

  // Runs one generation: encodes `config`, attaches the image at
  // `image_path` (home-expanded; absent or empty for none) as a tensor blob of
  // start_width*64 x start_height*64 pixels, sends one GenerateImage request
  // and gathers the signposts and non-empty images of its stream. With
  // `verbose`, progress lines go to standard output. Throws
  // tempera::ConfigRangeError, tempera::FileNotFoundError ("Image not found:
  // ...") or a codec tempera::Error before anything is sent; on a failed
  // stream prints "gRPC Error: StatusCode.NAME — details" (verbose or not;
  // the details on one line) and throws tempera::RpcError, dropping what was
  // gathered; a message of the stream that cannot be parsed fails it that
  // way with INTERNAL, details "a message of the server's stream could not
  // be parsed". This is the GenerateOptions overload below with error_log =
  // &std::cout and progress_log = verbose ? &std::cout : nullptr.
  GenerationResult generate(const GenerationConfig& config, std::string_view prompt = "") {
    return generate_positional(config, prompt, "", std::nullopt, 1, true);
  }
  // (A template only so that generate(config, prompt, {}) picks the
  // GenerateOptions overload below: a braced list deduces no type.)
  template <typename NegativePrompt>
  requires std::convertible_to<const NegativePrompt&, std::string_view> GenerationResult generate(
      const GenerationConfig& config, std::string_view prompt, const NegativePrompt& negative_prompt,
      std::optional<std::string_view> image_path = std::nullopt, std::int32_t scale_factor = 1, bool verbose = true) {
    return generate_positional(config, prompt, negative_prompt, image_path, scale_factor, verbose);
  }

  // Runs one generation as above, with the arguments, bound, cancellation,
  // callbacks and output streams of `options` (generate_options.h;
  // generate(config, prompt, {}) takes the defaults). Throws what the
  // overload above throws, TrustError, SharedSecretError (see above), and
  // what a callback throws; the "gRPC Error" line goes to options.error_log,
  // if any, and nothing to standard output or error. With options.on_image
  // set, the result's `images` stays empty.
  GenerationResult generate(const GenerationConfig& config, std::string_view prompt, const GenerateOptions& options);

  // Releases the channel, if open. Any number of calls; a later remote call
  // opens a new channel and reads the trust file again.
  void close() noexcept;

 private:
  struct Connection;  // client_connection.h

  // The open connection, opened first when it is not.
  Connection& open();
  struct ChannelPlan;  // tempera_client.cc
  // The channel target, the entries of its addresses and, when it cannot be
  // dialled, why not.
  ChannelPlan channel_plan() const;
  // Records where the successful call whose peer gRPC named `peer` went
  // (last_server(), last_entry()).
  void record_server(const std::string& peer);
  // The positional generate above.
  GenerationResult generate_positional(const GenerationConfig& config, std::string_view prompt,
                                       std::string_view negative_prompt, std::optional<std::string_view> image_path,
                                       std::int32_t scale_factor, bool verbose);
  // After a call failed with `failure` (PERMISSION_DENIED or
  // UNAUTHENTICATED): asks Echo, bounded by `rest`, whether the shared
  // secret is the cause (ConnectionOptions::explain_refusals), and throws
  // SharedSecretError when it is. Returns otherwise, also when Echo fails.
  void explain_refusal(const RpcError& failure, const CallOptions& rest);
  // The generated stub of the open channel; tempera/grpc_stub.h declares the
  // one specialization, for ImageGenerationService::Stub, that the library
  // defines.
  template <typename GeneratedStub>
  GeneratedStub& generated_stub();

  std::string host_;
  std::int64_t port_;
  std::vector<ServerAddress> servers_;  // the list of a client of several servers
  bool server_list_ = false;            // made with a list of servers (perhaps an empty one)
  ConnectionOptions options_;           // trust_file: beside the executable when unset
  std::string last_server_;
  std::string last_entry_;
  std::unique_ptr<Connection> connection_;  // null while closed
};

// ca_chain.pem in the directory that holds the running executable (resolved
// through /proc/self/exe); an empty path when that cannot be resolved.
std::filesystem::path default_trust_file();

}  // namespace tempera
