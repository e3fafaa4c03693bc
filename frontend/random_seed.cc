/*
 * Draws a seed from four bytes of getrandom, retrying on EINTR and short reads. The bytes are
 * packed big-endian into a value from 0 to 4294967295.
 */
#include "random_seed.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "tempera/error.h"

namespace tp {

std::int64_t random_seed() {
  unsigned char bytes[4];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw tempera::Error(std::string("cannot draw a random seed: ") + std::strerror(errno));
    }
  }
  std::uint32_t seed = 0;
  for (unsigned char byte : bytes) seed = seed << 8 | byte;
  return seed;
}

}  // namespace tp
