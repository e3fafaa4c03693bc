#include "fpzip_library.h"

#include <dlfcn.h>

#include "lazy_library.h"

namespace tempera {

const FpzipLibrary& fpzip_library() {
  static const FpzipLibrary library = [] {
    static const LazyLibrary opened("libfpzip.so.1");
    FpzipLibrary f;
    f.read_from_file = opened.get<decltype(f.read_from_file)>("fpzip_read_from_file");
    f.read_header = opened.get<decltype(f.read_header)>("fpzip_read_header");
    f.read = opened.get<decltype(f.read)>("fpzip_read");
    f.read_close = opened.get<decltype(f.read_close)>("fpzip_read_close");
    // A program that links libfpzip itself holds its own copy of the error
    // variable, which the library's code then writes: the one the global
    // lookup finds. Otherwise the library's own.
    void* program_copy = ::dlsym(RTLD_DEFAULT, "fpzip_errno");
    f.error = program_copy ? static_cast<fpzipError*>(program_copy) : opened.get<fpzipError*>("fpzip_errno");
    f.error_texts = opened.get<const char* const*>("fpzip_errstr");
    return f;
  }();
  return library;
}

}  // namespace tempera
