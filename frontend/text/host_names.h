// What protocol 2 takes as the name of a server: a DNS name, an IPv4 address
// or an IPv6 address, and a host list's entries, which may add a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tempera/connection_options.h"

namespace tp {

// Labels of letters, digits, '-' and '_' (1 to 63 bytes each, none starting
// or ending with '-'), separated by single dots, at most 253 bytes.
bool is_dns_name(std::string_view text);

// An IPv4 address in dotted decimal.
bool is_ipv4_address(std::string_view text);

// An IPv6 address in text, without brackets, with an optional zone
// ("fe80::1%eth0").
bool is_ipv6_address(std::string_view text);

// A host without a port: a DNS name, an IPv4 address, or an IPv6 address
// with or without brackets. The host as a client dials it (brackets
// removed), or nothing when `text` is none of these.
std::optional<std::string> server_host(std::string_view text);

// A host list's entry: "name", "name:port", "[v6]", "[v6]:port" or a bare
// IPv6 address; `default_port` when it gives none. Nothing when `text` is
// none of these or its port is not 1 to 65535 in decimal.
std::optional<tempera::ServerAddress> server_entry(std::string_view text, std::int64_t default_port);

}  // namespace tp
