#include "fpzip_library.h"

#include "lazy_library.h"

namespace tempera::internal {

namespace fpzip_library_detail {

FpzipLibrary load_fpzip() {
  static const LazyLibrary library("libfpzip.so.1");
  FpzipLibrary f;
  f.read_from_file = library.get<decltype(f.read_from_file)>("fpzip_read_from_file");
  f.read_header = library.get<decltype(f.read_header)>("fpzip_read_header");
  f.read = library.get<decltype(f.read)>("fpzip_read");
  f.read_close = library.get<decltype(f.read_close)>("fpzip_read_close");
  f.error = library.get<fpzipError*>("fpzip_errno");
  f.error_texts = library.get<const char* const*>("fpzip_errstr");
  return f;
}

}  // namespace fpzip_library_detail

const FpzipLibrary& fpzip_library() {
  static const FpzipLibrary library = fpzip_library_detail::load_fpzip();
  return library;
}

}  // namespace tempera::internal
