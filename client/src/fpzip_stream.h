// Bounded reading of fpzip streams held in memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tempera::internal {

// A decompressed array: nx varies fastest, nf slowest.
struct FpzipArray {
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  bool is_double = false;
  int nx = 0, ny = 0, nz = 0, nf = 0;
  std::unique_ptr<void, Free> values;  // float or double, nx * ny * nz * nf of them
};

// Decompresses the stream in `bytes`, reading nothing beyond it. The header is
// checked (value type, precision, extents of at least 1 whose values take at
// most `max_bytes` and no more than the stream's size can encode) before
// anything is allocated. Throws tempera::Error with
// `what` and the reason for anything that is not one complete stream.
FpzipArray read_fpzip(std::string_view bytes, std::size_t max_bytes, const char* what);

}  // namespace tempera::internal
