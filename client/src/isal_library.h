// The part of Intel's ISA-L that the PNG writer calls (deflate, Adler-32 and
// the CRC-32 of PNG chunks), from libisal.so.2 opened on first use (see
// lazy_library.h). The isa-l headers supply the types only; the library is
// not linked.
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace tempera {

struct IsalLibrary {
  decltype(&::isal_deflate_init) deflate_init;
  decltype(&::isal_deflate) deflate;
  decltype(&::isal_adler32) adler32;
  decltype(&::crc32_gzip_refl) crc32;  // zlib's crc32(): init 0 for a new sum
};

// The library, opened and resolved on the first call. Throws tempera::Error
// when it or one of its symbols cannot be found; a later call tries again.
// Safe to call from several threads.
const IsalLibrary& isal_library();

}  // namespace tempera
