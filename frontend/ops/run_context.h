// What the operations of one run share: the protocol, the host's options,
// the stop token, and where text and event lines go.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "answer/response.h"
#include "files/temp_files.h"
#include "intake/run_members.h"
#include "tempera/call_options.h"
#include "tempera/connection_options.h"

namespace tp {

// Writes protocol 2's event lines, each whole, through the run's writer.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes `event` (its first member is "event"). Throws OutputLost when the
  // line cannot be written.
  virtual void write(const Response& event) = 0;
};

// An event line that could not be written: the host has stopped reading.
class OutputLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the run gives every op besides its request. Each remote call of an op
// is bounded by call_options(): "test" with a host list makes one call per
// entry at the same time, "generate" with "check_files" a FilesExist call
// before the generation, and the other ops one call.
struct RunContext {
  Protocol protocol = Protocol::v1;
  HostOptions host;  // protocol 2's run members (run_members.h); empty in protocol 1
  std::stop_token stop;
  // The moment the run's "timeout" ends, set once when the run starts;
  // unset without a timeout.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Protocol 1: where the library's text lines go. Null in protocol 2.
  std::ostream* library_log = nullptr;
  // Protocol 2 with "progress": where events go. Null otherwise.
  EventSink* events = nullptr;
  // Protocol 2: the entries of a host list, in the order given; empty for
  // one server.
  std::vector<tempera::ServerAddress> servers;
  // Where temporary output files go; also the first reference root. Empty:
  // the system temporary directory (files/temp_files.h), found only when needed.
  std::string temp_dir;
  // Where an operation records that it has changed what a stop can no
  // longer undo (an output file put in place): the run then answers with
  // the operation's response, also when a stop was requested meanwhile.
  // Null: nobody asks.
  bool* settled = nullptr;

  void settle() const {
    if (settled) *settled = true;
  }

  // The deadline and stop token of a remote call.
  tempera::CallOptions call_options() const {
    return {.timeout = host.timeout, .idle_timeout = host.idle_timeout, .stop = stop};
  }
  // temp_dir, or the system temporary directory. Throws as
  // system_temp_dir() does.
  const std::string& temp_directory() const { return temp_dir.empty() ? system_temp_dir() : temp_dir; }
};

}  // namespace tp
