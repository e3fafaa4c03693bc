/*
 * Resolves the ISA-L functions once into a static table. When opening or a lookup throws, the
 * static stays uninitialised and the next call tries again.
 */
#include "isal_library.h"

#include "lazy_library.h"

namespace tempera {

const IsalLibrary& isal_library() {
  static const IsalLibrary library = [] {
    static const LazyLibrary opened("libisal.so.2");
    IsalLibrary s;
    s.deflate_init = opened.get<decltype(s.deflate_init)>("isal_deflate_init");
    s.deflate = opened.get<decltype(s.deflate)>("isal_deflate");
    s.adler32 = opened.get<decltype(s.adler32)>("isal_adler32");
    s.crc32 = opened.get<decltype(s.crc32)>("crc32_gzip_refl");
    return s;
  }();
  return library;
}

}  // namespace tempera
