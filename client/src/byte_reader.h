// Bytes of an image container read by offset, from memory or from an open
// file, through a window: scanning chunk headers one after another costs a
// read of the file only when a header lies outside the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tempera {

// Not thread-safe; the file's descriptor stays the caller's.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : memory_(bytes), size_(bytes.size()) {}
  // `fd`: a regular file of `size` bytes, read with pread; `path` names it in
  // failures.
  ByteReader(int fd, std::uint64_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}

  std::uint64_t size() const { return size_; }

  // Whether `n` bytes lie at `offset` within size().
  bool holds(std::uint64_t offset, std::uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  // The `n` bytes at `offset`, which must lie within size() (holds()); valid
  // until the next call. Throws tempera::Error when the file cannot be read
  // or has shrunk.
  std::string_view at(std::uint64_t offset, std::size_t n);

  // The offset of the first byte `byte` at or after `offset`, or size().
  std::uint64_t find(std::uint64_t offset, unsigned char byte);

 private:
  void fill(std::uint64_t offset, std::size_t n);

  std::string_view memory_;
  int fd_ = -1;
  std::uint64_t size_;
  std::filesystem::path path_;
  std::string window_;
  std::uint64_t window_start_ = 0;
};

}  // namespace tempera
