/*
 * Opens libspng.so.0 on the first call and resolves each function the PNG reader uses into one
 * SpngLibrary table, which every later call returns.
 */
#include "spng_library.h"

#include "lazy_library.h"

namespace tempera {

const SpngLibrary& spng_library() {
  // The function-local static is initialized once across threads. If opening or a lookup throws,
  // it stays uninitialized and a later call tries again.
  static const SpngLibrary library = [] {
    // The handle is a static too, so the library stays loaded while the resolved pointers are in
    // use.
    static const LazyLibrary opened("libspng.so.0");
    SpngLibrary s;
    s.ctx_new = opened.get<decltype(s.ctx_new)>("spng_ctx_new");
    s.ctx_free = opened.get<decltype(s.ctx_free)>("spng_ctx_free");
    s.set_image_limits = opened.get<decltype(s.set_image_limits)>("spng_set_image_limits");
    s.set_chunk_limits = opened.get<decltype(s.set_chunk_limits)>("spng_set_chunk_limits");
    s.set_png_buffer = opened.get<decltype(s.set_png_buffer)>("spng_set_png_buffer");
    s.get_ihdr = opened.get<decltype(s.get_ihdr)>("spng_get_ihdr");
    s.decoded_image_size = opened.get<decltype(s.decoded_image_size)>("spng_decoded_image_size");
    s.decode_image = opened.get<decltype(s.decode_image)>("spng_decode_image");
    s.strerror = opened.get<decltype(s.strerror)>("spng_strerror");
    return s;
  }();
  return library;
}

}  // namespace tempera
