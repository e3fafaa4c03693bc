/*
 * Checks whether the process can still open enough descriptors for a gRPC channel. It duplicates
 * descriptor 0 until kDescriptorsForAConnection copies exist or fcntl fails, closes every copy,
 * and throws with the current open-file limit when too few could be made.
 */
#include "ops/descriptor_room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace tp {

void require_room_for_a_connection() {
  int opened[kDescriptorsForAConnection];
  int count = 0;
  int error = 0;
  while (count < kDescriptorsForAConnection) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor and marks it close-on-exec.
    int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      break;
    }
    opened[count++] = fd;
  }
  // The copies are closed before any throw, so the probe itself never keeps room taken.
  for (int i = 0; i < count; ++i) ::close(opened[i]);
  if (count == kDescriptorsForAConnection) return;
  std::string limit;
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limit = " (the limit of open files is " + std::to_string(files.rlim_cur) + ")";
  }
  throw tempera::Error("cannot open a connection: only " + std::to_string(count) +
                           " more files can be opened, and a connection needs " +
                           std::to_string(kDescriptorsForAConnection) + limit + ": " + tempera::system_reason(error),
                       tempera::ErrorCause::resource);
}

}  // namespace tp
