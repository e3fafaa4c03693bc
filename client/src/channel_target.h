// The gRPC channel target for a host and a port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tempera {

// "host:port". A host that is an IPv6 address without brackets ("::1",
// "fe80::1%eth0") is put in brackets, since gRPC would read its colons as
// a port separator; every other host is taken as it is.
std::string channel_target(std::string_view host, std::int64_t port);

// True for the ports that TCP has, 1 to 65535.
constexpr bool is_tcp_port(std::int64_t port) { return port >= 1 && port <= 65535; }

}  // namespace tempera
