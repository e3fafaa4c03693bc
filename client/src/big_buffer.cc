#include "big_buffer.h"

#include <sys/mman.h>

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
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= big_buffer::kHugePage) {
    std::size_t rounded = (bytes + big_buffer::kHugePage - 1) & ~(big_buffer::kHugePage - 1);
    p = std::aligned_alloc(big_buffer::kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw Error("out of memory: cannot allocate " + std::to_string(bytes) + " bytes");
  return p;
}

}  // namespace tempera
