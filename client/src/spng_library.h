// The part of libspng that the PNG reader calls, from libspng.so.0
// opened on first use (see lazy_library.h). spng.h supplies the types only;
// the library is not linked.
#pragma once

#include <spng.h>

namespace tempera {

struct SpngLibrary {
  decltype(&::spng_ctx_new) ctx_new;
  decltype(&::spng_ctx_free) ctx_free;
  decltype(&::spng_set_image_limits) set_image_limits;
  decltype(&::spng_set_chunk_limits) set_chunk_limits;
  decltype(&::spng_set_png_buffer) set_png_buffer;
  decltype(&::spng_get_ihdr) get_ihdr;
  decltype(&::spng_decoded_image_size) decoded_image_size;
  decltype(&::spng_decode_image) decode_image;
  decltype(&::spng_strerror) strerror;
};

// The library, opened and resolved on the first call. Throws tempera::Error
// when it or one of its symbols cannot be found; a later call tries again.
// Safe to call from several threads.
const SpngLibrary& spng_library();

}  // namespace tempera
