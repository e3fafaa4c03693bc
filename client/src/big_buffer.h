// Memory for large pixel and value buffers. Blocks of 2 MiB and more are
// aligned to 2 MiB and offered to the kernel as huge pages, since first
// touching fresh memory page by page costs more than decoding into it.
#pragma once

#include <cstddef>

namespace tempera {

// Uninitialised memory of `bytes` bytes (at least 1) to release with
// std::free. Throws tempera::Error (cause resource) when it cannot be had,
// also for a size that no memory can hold.
void* allocate_big(std::size_t bytes);

}  // namespace tempera
