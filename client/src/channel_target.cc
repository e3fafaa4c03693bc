#include "channel_target.h"

#include <arpa/inet.h>

namespace tempera {
namespace channel_target_detail {

// An IPv6 address, with or without a zone ("%eth0") after it.
bool is_ipv6_literal(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return false;
  std::string address(host.substr(0, host.find('%')));
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace channel_target_detail

std::string channel_target(std::string_view host, std::int64_t port) {
  std::string target = channel_target_detail::is_ipv6_literal(host) ? "[" + std::string(host) + "]" : std::string(host);
  return target + ":" + std::to_string(port);
}

}  // namespace tempera
