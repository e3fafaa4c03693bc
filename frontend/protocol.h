// Which protocol a request speaks, and the members that only protocol 2
// reads: "timeout" and "progress".
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tp {

enum class Protocol { v1, v2 };

// The request's "protocol": absent, false-y, 1 or 1.0 give protocol 1; 2 or
// 2.0 give protocol 2. Throws IntakeFailure (request.h) for any other value:
//   Unsupported protocol: "2" (this program speaks 1 and 2)
// the value shown as JSON (long texts and large containers shortened, as
// every error text shows a request's value).
Protocol read_protocol(const nlohmann::json& request);

// The longest "timeout" a request may give: one day.
inline constexpr std::int64_t kMaxTimeoutSeconds = 86400;

// What a protocol-2 request asks of the run besides its op.
struct HostOptions {
  // Bounds the remote work of the run; unset for none.
  std::optional<std::chrono::nanoseconds> timeout;
  // "generate" writes progress and image events.
  bool progress = false;
};

// Reads "timeout" (a false-y value: none; otherwise a number of seconds from
// 0 to kMaxTimeoutSeconds) and "progress" (a false-y value: off; true: on).
// Throws IntakeFailure for any other value:
//   "timeout" must be a number of seconds from 0 to <kMaxTimeoutSeconds>, got -1
//   "progress" must be true or false-y, got "yes"
HostOptions read_host_options(const nlohmann::json& request);

}  // namespace tp
