// A shared library opened on first use instead of at program start.
//
// The program starts once per request and most requests never touch an
// image, so libraries only the codec needs (and what they pull in, such as
// libstdc++.so for fpzip) are opened with dlopen when a codec call first needs
// them, not mapped by the loader before main().
#pragma once

#include <string>

namespace tempera {

class LazyLibrary {
 public:
  // Opens the library named `soname` (RTLD_NOW | RTLD_LOCAL). Throws
  // tempera::Error naming the library and dlerror()'s reason when it cannot
  // be opened. The library stays loaded for the life of the process.
  explicit LazyLibrary(const char* soname);

  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name`. Throws tempera::Error when the library lacks it.
  void* symbol(const char* name) const;

  // symbol(name) as a pointer to function or data of type T.
  template <typename T>
  T get(const char* name) const {
    return reinterpret_cast<T>(symbol(name));
  }

 private:
  std::string soname_;
  void* handle_;
};

}  // namespace tempera
