// Reading the request line from standard input.
#pragma once

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace tp {

// The bytes of one request line, without its line feed. They are gathered
// in one block that grows in place (realloc, which moves a large block by
// remapping its pages), so that a long line is copied neither while it grows
// nor when it is handed on. Move-only.
class RequestLine {
 public:
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  friend class RequestLineBuilder;
  std::unique_ptr<char, decltype(&std::free)> data_{nullptr, &std::free};
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads up to and including the first line feed from `fd`, or to the end of
// input, and returns the line without the line feed; nullopt when the input ends
// (or fails) before the first byte. Nothing after the line feed is consumed,
// and no read takes one byte at a time where the descriptor allows better:
//   a regular file   read in blocks, its offset set back to just after the
//                    line feed;
//   a pipe or FIFO   looked at without consuming (tee into a private pipe),
//                    then exactly the bytes up to the line feed consumed;
//   a stream socket  looked at with recv(MSG_PEEK), then consumed likewise;
//   a packet socket  (SOCK_SEQPACKET) read a whole packet at a time, up to
//                    the first packet that holds a line feed, the rest of
//                    which is lost with it;
//   a datagram socket  its first datagram read whole: the line is what
//                    comes before its line feed; a datagram without one
//                    counts as empty input (no end of input ever comes);
//   a terminal in canonical mode  read in blocks, since it never returns
//                    more than one line per read;
//   anything else    read one byte at a time.
// A non-blocking descriptor with nothing to read yet is waited for (poll),
// not taken for the end of input. With `wake_fd` (not -1), every wait
// (a regular file needs none) also ends when `wake_fd` becomes readable,
// by throwing ReadInterrupted. Throws std::bad_alloc when memory runs out.
std::optional<RequestLine> read_request_line(int fd, int wake_fd = -1);

// The wait for the request line ended by the wake descriptor.
class ReadInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "the wait for the request line was interrupted"; }
};

}  // namespace tp
