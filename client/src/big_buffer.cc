#include "big_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tempera/error.h"

namespace tempera::big_buffer {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace
}  // namespace tempera::big_buffer

namespace tempera {

void* allocate_big(std::size_t bytes) {
  using big_buffer::kHugePage;
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes > SIZE_MAX - (kHugePage - 1)) {
    // Rounded up to whole huge pages, the size would wrap: no memory holds it.
  } else if (bytes >= kHugePage) {
    std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) {
    throw Error("out of memory: cannot allocate " + std::to_string(bytes) + " bytes", ErrorCause::resource);
  }
  return p;
}

}  // namespace tempera
