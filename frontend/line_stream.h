// An std::ostream whose text goes out through a LineWriter, for the
// library's text lines: they then share the response line's writer, its
// order and its failures.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "line_writer.h"

namespace tp {

// Gathers what is written and hands it to the writer on every flush
// (std::endl, std::flush) and when destroyed, as one write_line call. A
// failed write breaks the writer (line_writer.h) and sets badbit. Does not
// own the writer. One thread.
class LineStream : public std::ostream {
 public:
  // The stream is given its buffer once the buffer exists: std::ostream, a
  // base, is made before it.
  explicit LineStream(LineWriter& writer) : std::ostream(nullptr), buffer_(writer) { rdbuf(&buffer_); }
  ~LineStream() override { buffer_.pubsync(); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(LineWriter& writer) : writer_(writer) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    LineWriter& writer_;
    std::string pending_;
  };

  Buffer buffer_;
};

}  // namespace tp
