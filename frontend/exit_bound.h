// The end of the process once the run has answered: what is left then is
// cleanup (closing the client, gRPC's shutdown, the exit itself), and none of
// it may keep the process alive. gRPC's shutdown can wait for ever for a
// thread it could not create (under an address-space limit, say).
#pragma once

#include <signal.h>

#include <chrono>

namespace tp {

// How long the cleanup after the answer may take.
inline constexpr std::chrono::milliseconds kExitBound{1500};

// From this call on, the process ends with _exit(status) (no destructors,
// no buffers flushed; the answer is already out) `bound` from now, or at
// once when a signal of `signals` arrives, whatever its threads are doing.
// The signals are handled on the calling thread, which unblocks them; every
// other thread must keep them blocked or wait for none of them (stop the
// SignalWatch first). The handler calls _exit and nothing else. Call at most
// once, from the thread that goes on to end the process.
void bound_the_exit(int status, std::chrono::milliseconds bound, const sigset_t& signals);

}  // namespace tp
