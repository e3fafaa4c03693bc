// A list of servers made into one gRPC channel target: every name resolved
// here, the addresses shuffled, so that gRPC's pick_first policy tries them
// in a random order and passes over the ones that refuse.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tempera/connection_options.h"

namespace tempera {

struct ResolvedServers {
  // "ipv4:a:p,b:p" or "ipv6:[a]:p,..." (IPv4 addresses mapped into IPv6
  // when the list mixes both); empty when no entry resolved.
  std::string target;
  // "host:port: why" for every entry that did not resolve, in list order.
  std::vector<std::string> unresolved;
  // Each address of the target, as server_of_peer names it ("10.0.0.7:7859",
  // "[::1]:7859"), with the entry it came from (server_text; the first entry
  // in list order when several have it).
  std::vector<std::pair<std::string, std::string>> entries;
};

// Resolves every entry (getaddrinfo; an address in text is taken as it is)
// and shuffles the distinct addresses.
ResolvedServers resolve_servers(const std::vector<ServerAddress>& servers);

// The server behind a gRPC peer text ("ipv4:10.0.0.7:7859",
// "ipv6:%5B::1%5D:7859"): "10.0.0.7:7859", "[::1]:7859"; an IPv4 address
// mapped into IPv6 as IPv4. Empty when `peer` is no such text.
std::string server_of_peer(std::string_view peer);

}  // namespace tempera
