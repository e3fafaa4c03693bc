// PNG reading through libspng (the writer is png_encode.cc). Transparency
// chunks are not applied, so RGB8 output keeps the stored colours; an
// animated PNG gives its default image, which is the first frame whenever
// the animation includes it.
#include <cstddef>
#include <memory>
#include <string>

#include "image_formats.h"
#include "spng_library.h"
#include "tempera/error.h"

namespace tempera::png_format {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_library().ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Ancillary chunks (text, ICC profiles, ...) are read into memory; keep them small.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

[[noreturn]] void fail(const char* what, int code) {
  throw Error(std::string(what) + ": " + spng_library().strerror(code),
              code == SPNG_EMEM ? ErrorCause::resource : ErrorCause::invalid_input);
}

}  // namespace
}  // namespace tempera::png_format

namespace tempera {

RgbImage decode_png(std::string_view bytes) {
  const SpngLibrary& spng = spng_library();
  png_format::Context ctx(spng.ctx_new(0));
  if (!ctx) throw Error("invalid PNG image: cannot create decoder", ErrorCause::resource);
  constexpr auto kMaxSide = static_cast<std::uint32_t>(kMaxImageBytes / 3);
  spng.set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng.set_chunk_limits(ctx.get(), png_format::kChunkLimit, png_format::kChunkLimit);
  if (int r = spng.set_png_buffer(ctx.get(), bytes.data(), bytes.size())) png_format::fail("invalid PNG image", r);
  spng_ihdr ihdr{};
  if (int r = spng.get_ihdr(ctx.get(), &ihdr)) png_format::fail("invalid PNG image", r);
  check_image_size(ihdr.width, ihdr.height, "invalid PNG image");
  std::size_t size = 0;
  if (int r = spng.decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size)) png_format::fail("invalid PNG image", r);
  RgbImage image(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  if (size != image.size_bytes()) throw Error("invalid PNG image: unexpected decoded size", ErrorCause::invalid_input);
  if (int r = spng.decode_image(ctx.get(), image.data(), size, SPNG_FMT_RGB8, 0))
    png_format::fail("invalid PNG image", r);
  return image;
}

}  // namespace tempera
