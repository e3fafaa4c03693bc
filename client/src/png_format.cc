// PNG through libspng. Transparency chunks are not applied, so RGB8 output
// keeps the stored colours; an animated PNG gives its default image, which is
// the first frame whenever the animation includes it. Encoding favours speed:
// the average filter on every row and zlib's run-length strategy cost a sixth
// of the time of libspng's defaults (adaptive filters, level 6) for about the
// same size on photographs; flat, smooth pictures come out larger.
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>

#include "image_formats.h"
#include "spng_library.h"
#include "tempera/error.h"

namespace tempera::internal {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_library().ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Ancillary chunks (text, ICC profiles, ...) are read into memory; keep them small.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

[[noreturn]] void fail(const char* what, int code) {
  throw Error(std::string(what) + ": " + spng_library().strerror(code));
}

}  // namespace

RgbImage decode_png(std::string_view bytes) {
  const SpngLibrary& spng = spng_library();
  Context ctx(spng.ctx_new(0));
  if (!ctx) throw Error("invalid PNG image: cannot create decoder");
  constexpr auto kMaxSide = static_cast<std::uint32_t>(kMaxImageBytes / 3);
  spng.set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng.set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  if (int r = spng.set_png_buffer(ctx.get(), bytes.data(), bytes.size())) fail("invalid PNG image", r);
  spng_ihdr ihdr{};
  if (int r = spng.get_ihdr(ctx.get(), &ihdr)) fail("invalid PNG image", r);
  check_image_size(ihdr.width, ihdr.height, "invalid PNG image");
  std::size_t size = 0;
  if (int r = spng.decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size)) fail("invalid PNG image", r);
  RgbImage image(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  if (size != image.size_bytes()) throw Error("invalid PNG image: unexpected decoded size");
  if (int r = spng.decode_image(ctx.get(), image.data(), size, SPNG_FMT_RGB8, 0)) fail("invalid PNG image", r);
  return image;
}

std::string encode_png(const RgbImage& image) {
  const SpngLibrary& spng = spng_library();
  Context ctx(spng.ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw Error("cannot encode PNG image: cannot create encoder");
  // Written straight into the string, which has room for the whole picture
  // uncompressed; pages that are never written cost nothing.
  std::string png;
  png.reserve(image.size_bytes() + image.size_bytes() / 64 + 1024);
  spng_rw_fn* append = [](spng_ctx*, void* user, void* data, std::size_t length) {
    try {
      static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
      return 0;
    } catch (...) {
      return static_cast<int>(SPNG_IO_ERROR);
    }
  };
  if (int r = spng.set_png_stream(ctx.get(), append, &png)) fail("cannot encode PNG image", r);
  spng.set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_AVG);
  spng.set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width());
  ihdr.height = static_cast<std::uint32_t>(image.height());
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int r = spng.set_ihdr(ctx.get(), &ihdr)) fail("cannot encode PNG image", r);
  if (int r = spng.encode_image(ctx.get(), image.data(), image.size_bytes(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    fail("cannot encode PNG image", r);
  }
  return png;
}

}  // namespace tempera::internal
