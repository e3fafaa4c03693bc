#include "big_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <string>

#include "tempera/error.h"

namespace tempera::internal {

namespace big_buffer {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace big_buffer

void* allocate_big(std::size_t bytes) {
  using namespace big_buffer;
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= kHugePage) {
    std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr)
    throw Error("out of memory: cannot allocate " + std::to_string(bytes) + " bytes", ErrorCause::resource);
  return p;
}

}  // namespace tempera::internal
