// The part of libfpzip that the decoder calls, from libfpzip.so.1 opened on
// first use (see lazy_library.h). fpzip.h supplies the types only; the
// library is not linked.
#pragma once

#include <fpzip.h>

namespace tempera {

struct FpzipLibrary {
  decltype(&::fpzip_read_from_file) read_from_file;
  decltype(&::fpzip_read_header) read_header;
  decltype(&::fpzip_read) read;
  decltype(&::fpzip_read_close) read_close;
  fpzipError* error;               // fpzip_errno
  const char* const* error_texts;  // fpzip_errstr, indexed by error code
};

// The library, opened and resolved on the first call. Throws tempera::Error
// when it or one of its symbols cannot be found; a later call tries again.
// Safe to call from several threads.
const FpzipLibrary& fpzip_library();

}  // namespace tempera
