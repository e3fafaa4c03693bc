/*
 * Turns configured host and port pairs into distinct IP addresses, one channel target listing them
 * all, and back again from a peer string. `resolve` gives each server's addresses or a reason;
 * `resolve_servers` records each reason in `unresolved`, pairs each new address with its server's
 * text in `entries`, and writes the shuffled addresses as a comma-separated `ipv4:` or `ipv6:`
 * target. `server_of_peer` undoes the text forms that target uses.
 */
#include "server_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <variant>

#include "channel_target.h"

namespace tempera::server_list {
namespace {

// The defaulted equality compares family, text and port, so the same IP reached under two names
// counts once.
struct Address {
  bool v6;
  std::string ip;  // without brackets
  std::int64_t port;
  bool operator==(const Address&) const = default;
};

// Any family other than AF_INET is read as IPv6, so callers pass only the two families `resolve`
// keeps; the zeroed buffer gives an empty string if inet_ntop fails.
std::string ip_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// The addresses of `server`, or the resolver's reason.
std::variant<std::vector<Address>, std::string> resolve(const ServerAddress& server) {
  if (!is_tcp_port(server.port)) return "port " + std::to_string(server.port) + " is outside 1-65535";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is given, so the port comes from `server.port`, not from the resolver.
  int error = getaddrinfo(server.host.c_str(), nullptr, &hints, &found);
  if (error != 0) return std::string("cannot resolve the name: ") + gai_strerror(error);
  // Frees the list on every return below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<Address> addresses;
  for (const addrinfo* at = found; at; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    Address address{at->ai_family == AF_INET6, ip_text(at->ai_addr), server.port};
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(std::move(address));
  }
  if (addresses.empty()) return std::string("cannot resolve the name: no IP address");
  return addresses;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      // On a successful scan the escape becomes one byte and its two digits are skipped; otherwise
      // the '%' is copied as is.
      if (std::sscanf(std::string(text.substr(i + 1, 2)).c_str(), "%2x", &value) == 1) {
        decoded += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

}  // namespace
}  // namespace tempera::server_list

namespace tempera {

std::string server_text(const ServerAddress& server) { return channel_target(server.host, server.port); }

ResolvedServers resolve_servers(const std::vector<ServerAddress>& servers) {
  ResolvedServers resolved;
  std::vector<server_list::Address> addresses;
  for (const ServerAddress& server : servers) {
    auto found = server_list::resolve(server);
    if (auto* why = std::get_if<std::string>(&found)) {
      resolved.unresolved.push_back(server_text(server) + ": " + *why);
      continue;
    }
    for (server_list::Address& address : std::get<std::vector<server_list::Address>>(found)) {
      // An address already taken from an earlier server is skipped, so `entries` names the first
      // server that gave it.
      if (std::ranges::find(addresses, address) != addresses.end()) continue;
      const std::string ip = address.v6 ? "[" + address.ip + "]" : address.ip;
      resolved.entries.emplace_back(ip + ":" + std::to_string(address.port), server_text(server));
      addresses.push_back(std::move(address));
    }
  }
  if (addresses.empty()) return resolved;
  // A fresh order on every call, seeded from std::random_device.
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(std::random_device{}()));
  bool any_v6 = std::ranges::any_of(addresses, &server_list::Address::v6);
  resolved.target = any_v6 ? "ipv6:" : "ipv4:";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const server_list::Address& address = addresses[i];
    if (i > 0) resolved.target += ',';
    std::string port = ":" + std::to_string(address.port);
    if (!any_v6) {
      resolved.target += address.ip + port;
    } else {
      resolved.target += "[" + std::string(address.v6 ? "" : "::ffff:") + address.ip + "]" + port;
    }
  }
  return resolved;
}

std::string server_of_peer(std::string_view peer) {
  std::string text = server_list::percent_decoded(peer);
  if (text.starts_with("ipv4:")) return text.substr(5);
  if (!text.starts_with("ipv6:")) return {};
  text.erase(0, 5);
  constexpr std::string_view kMapped = "[::ffff:";
  auto close = text.find(']');
  if (text.starts_with(kMapped) && close != std::string::npos) {
    std::string ip = text.substr(kMapped.size(), close - kMapped.size());
    in_addr v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return ip + text.substr(close + 1);
  }
  return text;
}

}  // namespace tempera
