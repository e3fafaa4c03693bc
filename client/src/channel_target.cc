#include "channel_target.h"

#include <arpa/inet.h>

namespace tempera {

std::string channel_target(std::string_view host, std::int64_t port) {
  // An IPv6 address, with or without a zone ("%eth0") after it, goes in
  // brackets.
  const std::string address(host.substr(0, host.find('%')));
  in6_addr parsed{};
  const bool ipv6 = host.find('\0') == std::string_view::npos && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
  return (ipv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace tempera
