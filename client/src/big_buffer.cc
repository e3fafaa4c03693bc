#include "big_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tempera/error.h"

namespace tempera::internal {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void advise_huge_pages(void* data, std::size_t bytes) {
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocate_big(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= kHugePage) {
    std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw Error("out of memory: cannot allocate " + std::to_string(bytes) + " bytes");
  return p;
}

void* allocate_fresh(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  const std::size_t length = bytes + kHugePage;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw Error("out of memory: cannot map " + std::to_string(bytes) + " bytes");
  // Keep the 2 MiB-aligned part; give back what lies before and after it.
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > begin) ::munmap(p, aligned - begin);
  const std::uintptr_t end = aligned + bytes;
  const std::uintptr_t page_end = (end + 4095) & ~std::uintptr_t{4095};
  if (begin + length > page_end) ::munmap(reinterpret_cast<void*>(page_end), begin + length - page_end);
  void* data = reinterpret_cast<void*>(aligned);
  advise_huge_pages(data, bytes);
  return data;
}

void release_fresh(void* data, std::size_t bytes) {
  if (data != nullptr) ::munmap(data, bytes == 0 ? 1 : bytes);
}

}  // namespace tempera::internal
