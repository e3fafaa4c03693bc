// Whether the log lines of gRPC's core and of protobuf reach standard error.
//
// gRPC writes lines of its own to standard error when a connection or a TLS
// handshake fails ("E1217 ... Handshake failed ..."), and protobuf when a
// message is malformed; the library's exceptions already say all of that.
// So the library silences both when a TemperaClient first connects (its
// first remote call, or _connect()), unless the program has asked for them
// here before: a program whose standard output and error are its own (a
// plugin talking to its host) gets no line it did not write. The setting is
// process-wide and may be changed at any time; it does not touch gRPC's
// verbosity (GRPC_VERBOSITY), which still decides what gRPC logs at all.
//
// Threads: any thread may call it.
#pragma once

namespace tempera {

// True: gRPC's and protobuf's lines go to standard error, in gRPC's own form
// while the library has not yet silenced them, and as "<severity>
// <file>:<line>] <message>" once it has. False: they are dropped.
void set_grpc_logging(bool enabled);

}  // namespace tempera
