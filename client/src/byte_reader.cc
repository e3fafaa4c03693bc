/*
 * Serves the bytes of an image container by offset, either straight from a string in memory or by
 * pread from an open file through one reusable window. at() returns a view into that window and
 * calls fill() only when the requested span is not wholly inside it. find() searches in
 * window-sized steps through at().
 */
#include "byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_failure.h"
#include "tempera/error.h"
#include "tempera_internal/quoted_text.h"

namespace tempera::byte_reader {
namespace {

constexpr std::size_t kWindow = 64 * 1024;

}  // namespace
}  // namespace tempera::byte_reader

namespace tempera {

void ByteReader::fill(std::uint64_t offset, std::size_t n) {
  // At least `n` and at least a whole window, but never past the end: for example, n=10 at offset
  // 100 of a 1000-byte file reads 900 bytes.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, byte_reader::kWindow), size_ - offset));
  window_.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      window_.clear();
      throw_file_error("cannot read", path_, errno);
    }
    // A zero read before `want` bytes means the file is now shorter than the size it was opened
    // with.
    if (r == 0) {
      window_.clear();
      throw Error("cannot read '" + quoted_path(path_.native()) + "': the file shrank while it was read",
                  ErrorCause::file_access);
    }
    got += static_cast<std::size_t>(r);
  }
  window_start_ = offset;
}

std::string_view ByteReader::at(std::uint64_t offset, std::size_t n) {
  if (fd_ < 0) return memory_.substr(static_cast<std::size_t>(offset), n);
  // The differences are taken only after offset >= window_start_ is known, so they cannot wrap.
  if (offset < window_start_ || offset - window_start_ > window_.size() ||
      n > window_.size() - (offset - window_start_)) {
    fill(offset, n);
  }
  return std::string_view(window_).substr(static_cast<std::size_t>(offset - window_start_), n);
}

std::uint64_t ByteReader::find(std::uint64_t offset, unsigned char byte) {
  while (offset < size_) {
    // Steps of at most one window each, so every at() call here needs no more than one fill.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(byte_reader::kWindow, size_ - offset));
    std::string_view part = at(offset, n);
    if (const void* hit = std::memchr(part.data(), byte, part.size())) {
      return offset + static_cast<std::uint64_t>(static_cast<const char*>(hit) - part.data());
    }
    offset += n;
  }
  return size_;
}

}  // namespace tempera
