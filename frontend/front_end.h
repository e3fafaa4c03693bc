// The whole run of tp_grpc_client for one request: read the request line,
// dispatch on "op", write the event lines and exactly one response line,
// close the client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "interruption.h"
#include "line_writer.h"
#include "tempera/tempera_client.h"

namespace tp {

// Makes the client for a request's host and port, with the request's
// connection options. It must only store them (no I/O), as the
// TemperaClient constructor does.
using ClientMaker = std::function<tempera::TemperaClient(const std::string& host, std::int64_t port,
                                                         tempera::ConnectionOptions options)>;

// What a run takes from its caller besides its descriptors. The defaults are
// the program's own.
struct FrontEndSetup {
  // Unset: TemperaClient(host, port, options). A host list is always given
  // to the library's list client.
  ClientMaker make_client;
  // The trust file of a request that names none ("ca_file"). Unset: the one
  // beside the executable.
  std::optional<std::filesystem::path> trust_file;
  // Where temporary output files go, and the first root a reference image
  // may lie under (files/temp_files.h). Empty: the system temporary directory.
  std::string temp_dir;
  // Null: only the request's "timeout" stops the run (the run then stops
  // an interruption of its own). Set: a stop request on it cancels the
  // remote call (or the wait for the request line) and, once the step under
  // way is abandoned or done, the run ends with the failure
  // interruption->failure_text() ("Cancelled by SIGTERM") and its
  // standard-error line; unless the operation had already put an output
  // file in place: it then finishes and answers as it would have. When the
  // request's "timeout" passes, the run calls expire() on it: the step under
  // way ends as for a signal, and the run answers DEADLINE_EXCEEDED.
  Interruption* interruption = nullptr;
  // Whether a request line that may carry a shared secret makes the process
  // non-dumpable with a core-file limit of 0 before it is parsed
  // (secret_guard.h): the program's own runs do.
  bool guard_secrets = false;
  // Unset: nothing. Set: called once the response line is written (or found
  // unwritable), with the exit status, before the client is closed: what
  // follows is cleanup, which the program bounds (exit_bound.h).
  std::function<void(int status)> answered;
};

// Reads the request from `in_fd` (only its first line), writes the event
// lines (protocol 2) and the response line through `out` and, for failures
// that no operation answers itself, one "tp_grpc_client error: ..." line to
// `err`. Protocol 1's library text lines ("gRPC Error: ...") go through
// `out` too, ahead of the response line. When the response line cannot be
// written in full, the one line on `err` says so instead, and the status is
// 1. Returns the exit status: 0 after a success response that was written, 1
// otherwise. Every failure of the request is answered; what cannot be (the
// memory to write the answer running out) ends the process as any exception
// leaving main would (std::terminate).
int run_front_end(int in_fd, LineWriter& out, std::ostream& err, const FrontEndSetup& setup = {}) noexcept;

// The run when standard output was closed at start: no answer can be
// delivered, so it writes the one line on `err` that says so and returns 1,
// without reading any input.
int answer_closed_output(std::ostream& err);

}  // namespace tp
