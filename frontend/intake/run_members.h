// The members that say how a request is run rather than what it asks: its
// "protocol", and protocol 2's "timeout", "idle_timeout", "progress",
// "previews" and "dry_run".
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "answer/protocol.h"

namespace tp {

// The request's "protocol": absent, false-y, or the number of one of
// kProtocols (an integer, or a real without fraction). Throws IntakeFailure
// (answer/failure.h) for any other value:
//   Unsupported protocol: "2" (this program speaks 1 and 2)
// the value shown as JSON (long texts and large containers shortened, as
// every error text shows a request's value).
Protocol read_protocol(const nlohmann::json& request);

// What a protocol-2 request asks of the run besides its op.
struct HostOptions {
  // Bounds the remote work of the run; unset for none.
  std::optional<std::chrono::nanoseconds> timeout;
  // Bounds the server's silence during the call; unset for none.
  std::optional<std::chrono::nanoseconds> idle_timeout;
  // "generate" writes progress, download and image events.
  bool progress = false;
  // "generate" writes the server's previews and preview events (implies
  // progress).
  bool previews = false;
  // "generate" runs every check of its request, then answers
  // {"success": true, "dry_run": true} with nothing made or sent.
  bool dry_run = false;
};

// Reads "timeout" and "idle_timeout" (read_seconds), "progress", "previews"
// and "dry_run" (read_flag; member_readers.h). Throws IntakeFailure, field
// the member, for a value that its reader refuses.
HostOptions read_host_options(const nlohmann::json& request);

}  // namespace tp
