/*
 * Characters accumulate in pending_, and only sync hands the whole string to the LineWriter.
 */
#include "line_stream.h"

namespace tp {

LineStream::Buffer::int_type LineStream::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize LineStream::Buffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

int LineStream::Buffer::sync() {
  // An empty sync writes nothing, so the destructor's sync after std::endl sends no empty line.
  if (pending_.empty()) return 0;
  bool written = writer_.write_line(pending_);
  pending_.clear();
  return written ? 0 : -1;
}

}  // namespace tp
