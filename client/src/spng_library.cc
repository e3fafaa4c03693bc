#include "spng_library.h"

#include "lazy_library.h"

namespace tempera::internal {

namespace {

SpngLibrary load_spng() {
  static const LazyLibrary library("libspng.so.0");
  SpngLibrary s;
  s.ctx_new = library.get<decltype(s.ctx_new)>("spng_ctx_new");
  s.ctx_free = library.get<decltype(s.ctx_free)>("spng_ctx_free");
  s.set_image_limits = library.get<decltype(s.set_image_limits)>("spng_set_image_limits");
  s.set_chunk_limits = library.get<decltype(s.set_chunk_limits)>("spng_set_chunk_limits");
  s.set_png_buffer = library.get<decltype(s.set_png_buffer)>("spng_set_png_buffer");
  s.get_ihdr = library.get<decltype(s.get_ihdr)>("spng_get_ihdr");
  s.decoded_image_size = library.get<decltype(s.decoded_image_size)>("spng_decoded_image_size");
  s.decode_image = library.get<decltype(s.decode_image)>("spng_decode_image");
  s.strerror = library.get<decltype(s.strerror)>("spng_strerror");
  return s;
}

}  // namespace

const SpngLibrary& spng_library() {
  static const SpngLibrary library = load_spng();
  return library;
}

}  // namespace tempera::internal
