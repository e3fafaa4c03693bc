/*
 * Draws four bytes from getrandom and joins them into an unsigned 32-bit seed.
 */
#include "settings/random_seed.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace tp {

std::int64_t random_seed() {
  unsigned char bytes[4];
  std::size_t got = 0;
  // A short read or EINTR only loops again; any other failure throws.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw tempera::Error("cannot draw a random seed: " + tempera::system_reason(errno),
                           tempera::ErrorCause::resource);
    }
  }
  std::uint32_t seed = 0;
  // Big-endian join: the bytes 0x01 0x02 0x03 0x04 give 0x01020304; the uint32_t keeps the int64
  // result non-negative.
  for (unsigned char byte : bytes) seed = seed << 8 | byte;
  return seed;
}

}  // namespace tp
