// Bounded reading of fpzip streams held in memory.
//
// The header is read and checked in the calling process; the values are
// decoded in a child process (isolated_call.h), because fpzip does not check
// the coded values and a corrupt body can make its decoder fault or run on.
#pragma once

#include <fpzip.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tempera {

// The extents of a stream's values: nx varies fastest, nf slowest.
struct FpzipShape {
  bool is_double = false;  // double values, else float
  int nx = 0, ny = 0, nz = 0, nf = 0;
  std::size_t count = 0;  // nx * ny * nz * nf
};

class FpzipReader {
 public:
  // Reads the header of the stream in `bytes`, reading nothing beyond them,
  // and checks it (value type, precision, extents of at least 1 whose values
  // take at most `max_bytes` and no more than the stream's size can encode)
  // before anything is allocated. Throws tempera::Error with `what` and the
  // reason.
  FpzipReader(std::string_view bytes, std::size_t max_bytes, const char* what);
  ~FpzipReader();

  FpzipReader(const FpzipReader&) = delete;
  FpzipReader& operator=(const FpzipReader&) = delete;

  const FpzipShape& shape() const { return shape_; }

  // Decodes the values in a child process, where `convert(values, out)`
  // turns them (shape().count floats or doubles) into `output_bytes` bytes at
  // `out`; these are copied into `output`. Throws tempera::Error with `what`
  // for a stream that is truncated or corrupt, also one that makes fpzip's
  // decoder crash or run on, and (without `what`) when a stop requested on
  // `stop` ended the decoding, which kills the child at once, or when
  // `deadline` passed before it ended (cause stopped for both). The decoder
  // gets processor time in proportion to the stream's size, as much as a
  // valid stream of that size could need at most (a constant array, fpzip's
  // densest), with a second to start; a corrupt stream that claims more
  // values than it holds fails when that is spent. Call at most once.
  template <typename Convert>
  void decode(Convert& convert, void* output, std::size_t output_bytes, std::stop_token stop = {},
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    decode([](void* c, const void* values, void* out) { (*static_cast<Convert*>(c))(values, out); }, &convert, output,
           output_bytes, std::move(stop), deadline);
  }
  void decode(void (*convert)(void* context, const void* values, void* out), void* context, void* output,
              std::size_t output_bytes, std::stop_token stop,
              std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  struct StreamCloser {
    void operator()(FPZ* fpz) const noexcept;
  };

  std::string prefix_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<FPZ, StreamCloser> fpz_;
  FpzipShape shape_;
  std::size_t stream_bytes_ = 0;
};

}  // namespace tempera
