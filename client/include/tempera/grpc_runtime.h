// Process-wide settings of the gRPC runtime that a command-line program wants.
#pragma once

namespace tempera {

// Stops gRPC's core and protobuf from logging to standard error (connection
// and TLS failures, traces, malformed messages). Call before the first channel
// is created; failures still reach the caller as exceptions.
void silence_library_logging();

}  // namespace tempera
