/*
 * Checks host text a server may be named by: DNS names label by label, IPv4 and IPv6 addresses
 * through inet_pton, and host-list entries that may carry a port. server_entry first accepts a
 * bare IPv6 address with the default port, since its colons would otherwise be read as a port
 * separator. It then splits off a port and passes the remaining host to server_host, which strips
 * brackets.
 */
#include "text/host_names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace tp::host_names {
namespace {

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_label(std::string_view label) {
  // Each label is 1 to 63 bytes; '-' may not start or end it.
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::ranges::all_of(label, is_label_character);
}

// A decimal TCP port, 1 to 65535, without sign or leading zero.
std::optional<std::int64_t> port_text(std::string_view text) {
  // A leading zero is refused before parsing, so "08080" fails; the five-digit cap keeps the value
  // well inside std::int64_t.
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  std::int64_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace
}  // namespace tp::host_names

namespace tp {

bool is_dns_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = text.find('.', start);
    // When no dot remains, dot - start wraps and substr takes the rest; an empty label, as in
    // "a..b" or a trailing dot, fails here.
    if (!host_names::is_label(text.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ipv4_address(std::string_view text) {
  in_addr parsed{};
  // inet_pton needs a NUL-terminated string, hence the copy; the length check rejects text too
  // long to be an address.
  return text.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

bool is_ipv6_address(std::string_view text) {
  // Everything after the first '%' is the zone, which must be non-empty and made of label
  // characters and dots.
  std::string_view address = text.substr(0, text.find('%'));
  if (address.size() < text.size()) {
    std::string_view zone = text.substr(address.size() + 1);
    if (zone.empty() ||
        !std::ranges::all_of(zone, [](char c) { return host_names::is_label_character(c) || c == '.'; }))
      return false;
  }
  in6_addr parsed{};
  return address.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

std::optional<std::string> server_host(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    std::string_view inner = text.substr(1, text.size() - 2);
    if (is_ipv6_address(inner)) return std::string(inner);
    return std::nullopt;
  }
  if (is_ipv4_address(text) || is_ipv6_address(text) || is_dns_name(text)) return std::string(text);
  return std::nullopt;
}

std::optional<tempera::ServerAddress> server_entry(std::string_view text, std::int64_t default_port) {
  if (is_ipv6_address(text)) return tempera::ServerAddress{std::string(text), default_port};
  std::string_view host = text;
  std::int64_t port = default_port;
  // A bracketed entry is split at "]:" so colons inside the brackets are not read as the port
  // separator. For "[::1]:8080", colon moves from ']' to ':', giving host "[::1]" and port 8080.
  std::size_t colon = text.starts_with('[') ? text.find("]:") : text.find(':');
  if (colon != std::string_view::npos) {
    if (text.starts_with('[')) ++colon;
    auto given = host_names::port_text(text.substr(colon + 1));
    if (!given) return std::nullopt;
    host = text.substr(0, colon);
    port = *given;
  }
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return std::nullopt;
  // server_host strips the brackets, so the address holds the host as a client dials it.
  auto name = server_host(host);
  if (!name) return std::nullopt;
  return tempera::ServerAddress{*name, port};
}

}  // namespace tp
