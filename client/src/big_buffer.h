// Memory for large pixel and value buffers. Blocks of 2 MiB and more are
// aligned to 2 MiB and offered to the kernel as huge pages, since first
// touching fresh memory page by page costs more than decoding into it.
#pragma once

#include <cstddef>

namespace tempera::internal {

// Uninitialised memory of `bytes` bytes (at least 1) to release with
// std::free. Throws tempera::Error when it cannot be had.
void* allocate_big(std::size_t bytes);

// Fresh memory of `bytes` bytes (at least 1) mapped from the kernel for this
// call alone, 2 MiB-aligned and offered as huge pages. Unlike reused heap
// memory it shares no pages with a parent process after fork, so writing it
// copies nothing. Release with release_fresh. Throws tempera::Error when it
// cannot be had.
void* allocate_fresh(std::size_t bytes);
void release_fresh(void* data, std::size_t bytes);

// Offers the whole 2 MiB pages inside [data, data + bytes) as huge pages.
// Useful only before the memory is first written.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace tempera::internal
