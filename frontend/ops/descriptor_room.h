// Room for a connection among the process's file descriptors.
#pragma once

namespace tp {

// The free descriptors that opening a channel takes: gRPC ends the process
// (abort) when it cannot open its own wake-up descriptors, so the first
// remote call makes sure of them beforehand.
inline constexpr int kDescriptorsForAConnection = 5;

// Throws tempera::Error (cause resource), naming the limit of open files,
// when fewer than kDescriptorsForAConnection descriptors can still be
// opened. Opens and closes that many duplicates of descriptor 0 to find out.
void require_room_for_a_connection();

}  // namespace tp
