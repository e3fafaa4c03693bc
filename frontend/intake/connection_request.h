// How a protocol-2 request reaches its servers: "host" (one server, or a
// list), "shared_secret", "ca_file" and "tls_name", checked before any
// connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tempera/connection_options.h"

namespace tp {

// The longest shared secret, in bytes.
inline constexpr std::size_t kMaxSharedSecretBytes = 4096;
// The largest "ca_file", in bytes.
inline constexpr std::uint64_t kMaxCaFileBytes = 1024 * 1024;
// The most entries a host list may have.
inline constexpr std::size_t kMaxHostEntries = 16;

struct ConnectionRequest {
  // A host list's entries, in the order given; empty when "host" is one
  // server (the envelope's host and port).
  std::vector<tempera::ServerAddress> servers;
  // trust_file: the "ca_file", home-expanded; unset when the request names
  // none.
  tempera::ConnectionOptions options;
};

// Reads the members above; `port` is the request's port, the default of a
// list entry. Throws IntakeFailure (answer/failure.h) naming the member, never
// quoting the secret:
//   Invalid request: "host" must be a DNS name or an IP address, got "unix:/tmp/s"
//   Invalid request: "host" entry 2 must be "name", "name:port", "[v6]:port" or an IPv6 address, got "a:b:c"
//   Invalid request: "shared_secret" must be a text of 1 to 4096 bytes, got a number
//   Invalid request: "shared_secret" must not contain control characters
//   Invalid request: "tls_name" must be a DNS name or an IP address, got "a b"
//   trust file: cannot open '/etc/ca.pem': No such file or directory
//   the trust file /etc/ca.pem holds no PEM certificate
ConnectionRequest read_connection_request(const nlohmann::json& request, std::int64_t port);

}  // namespace tp
