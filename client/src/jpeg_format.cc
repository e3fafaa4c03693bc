// JPEG through TurboJPEG. Progressive files are limited in their number of
// scans; a file cut short fails, while libjpeg's other warnings (extraneous
// bytes and the like) leave a complete picture and are accepted. CMYK and
// YCCK files are converted as Adobe applications write them: an Adobe marker
// means the samples are stored inverted.
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "big_buffer.h"
#include "image_formats.h"
#include "tempera/error.h"

namespace tempera::jpeg_format {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

[[noreturn]] void fail(const char* what, tjhandle handle) {
  throw Error(std::string(what) + ": " + tjGetErrorStr2(handle), ErrorCause::invalid_input);
}

// Whether an APP14 "Adobe" segment comes before the first scan.
bool has_adobe_marker(const unsigned char* data, std::size_t size) {
  std::size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return false;
    unsigned char marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    std::size_t length = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
    if (marker == 0xEE && length >= 7 && pos + 9 <= size && std::memcmp(data + pos + 4, "Adobe", 5) == 0) return true;
    pos += 2 + length;
  }
  return false;
}

// a * b / 255, rounded.
inline std::uint8_t mul_div_255(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

}  // namespace
}  // namespace tempera::jpeg_format

namespace tempera {

RgbImage decode_jpeg(std::string_view bytes) {
  jpeg_format::Handle handle(tjInitDecompress());
  if (!handle) throw Error("invalid JPEG image: cannot create decoder", ErrorCause::resource);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
    jpeg_format::fail("invalid JPEG image", handle.get());
  }
  check_image_size(width, height, "invalid JPEG image");
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  RgbImage image(width, height);
  std::unique_ptr<unsigned char, decltype(&std::free)> cmyk_pixels(nullptr, &std::free);
  unsigned char* out = image.data();
  if (cmyk) {
    cmyk_pixels.reset(static_cast<unsigned char*>(allocate_big(image.size_bytes() / 3 * 4)));
    out = cmyk_pixels.get();
  }
  if (tjDecompress2(handle.get(), data, size, out, width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_LIMITSCANS) !=
      0) {
    // A warning leaves a complete picture, except when the data ran out.
    const char* message = tjGetErrorStr2(handle.get());
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING || std::strstr(message, "Premature end") != nullptr) {
      jpeg_format::fail("invalid JPEG image", handle.get());
    }
  }
  if (cmyk) {
    const bool inverted = jpeg_format::has_adobe_marker(data, bytes.size());
    const unsigned char* in = cmyk_pixels.get();
    std::uint8_t* rgb = image.data();
    const std::size_t pixels = image.size_bytes() / 3;
    for (std::size_t i = 0; i < pixels; ++i, in += 4, rgb += 3) {
      unsigned c = in[0], m = in[1], y = in[2], k = in[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      rgb[0] = jpeg_format::mul_div_255(c, k);
      rgb[1] = jpeg_format::mul_div_255(m, k);
      rgb[2] = jpeg_format::mul_div_255(y, k);
    }
  }
  return image;
}

std::string encode_jpeg(const RgbImage& image, int quality) {
  jpeg_format::Handle handle(tjInitCompress());
  if (!handle) throw Error("cannot encode JPEG image: cannot create encoder", ErrorCause::resource);
  unsigned char* jpeg = nullptr;
  unsigned long length = 0;
  int rc = tjCompress2(handle.get(), image.data(), image.width(), 0, image.height(), TJPF_RGB, &jpeg, &length,
                       TJSAMP_444, quality, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
  if (rc != 0) jpeg_format::fail("cannot encode JPEG image", handle.get());
  return std::string(reinterpret_cast<const char*>(jpeg), length);
}

}  // namespace tempera
