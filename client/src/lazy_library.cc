/*
 * Wraps dlopen and dlsym for LazyLibrary and turns each failure into a resource tempera::Error
 * that carries the library name and dlerror()'s text.
 */
#include "lazy_library.h"

#include <dlfcn.h>

#include "tempera/error.h"

namespace tempera::lazy_library {
namespace {

// dlerror() returns null when no error is pending, and then the message says "unknown reason".
std::string dl_reason() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace
}  // namespace tempera::lazy_library

namespace tempera {

LazyLibrary::LazyLibrary(const char* soname) : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr)
    throw Error("cannot load the shared library " + soname_ + ": " + lazy_library::dl_reason(), ErrorCause::resource);
}

void* LazyLibrary::symbol(const char* name) const {
  ::dlerror();
  // The dlerror() call just above clears any earlier error, so the reason reported after a null
  // result belongs to this lookup.
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    throw Error("the shared library " + soname_ + " has no symbol " + name + " (" + lazy_library::dl_reason() + ")",
                ErrorCause::resource);
  }
  return address;
}

}  // namespace tempera
