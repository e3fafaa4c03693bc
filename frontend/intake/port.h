// The "port" member of a request as a TCP port number. Never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace tp {

// The server's port when a request names none; the library's default port
// (tempera::kDefaultPort, checked in port.cc).
inline constexpr std::int64_t kDefaultPort = 7859;

// absent (nullptr) or null: 7859; an integer: itself (0, negative and large
// values are passed on, the first call then fails); a real: truncated toward
// zero; true/false: 1/0; a text holding a decimal whole number with optional
// sign and surrounding white space: that number; anything else: 7859. Whole
// numbers beyond the 64-bit range are clamped to it (no such port exists
// either way).
std::int64_t port_from_json(const nlohmann::json* value);

}  // namespace tp
