// WebP through libwebp; animated files through libwebpdemux's animation
// decoder, of which only the first frame is taken (decoded straight onto the
// cleared canvas, so its colours are kept as stored).
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <memory>
#include <string>

#include "image_formats.h"
#include "tempera/error.h"

namespace tempera::webp_format {
namespace {

// Gives the text that follows "invalid WebP image: ". A code outside the switch falls through to
// "unknown error".
const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated data";
  }
  return "unknown error";
}

// Only out-of-memory counts as a resource fault; every other status blames the input.
ErrorCause cause_of(VP8StatusCode status) {
  return status == VP8_STATUS_OUT_OF_MEMORY ? ErrorCause::resource : ErrorCause::invalid_input;
}

// Lets unique_ptr release an animation decoder through libwebpdemux's delete function.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};

// The animation decoder composites frames onto an RGBA canvas the size of the whole animation.
// Only the first GetNext is taken, and its canvas is copied down to RGB.
RgbImage first_frame(std::string_view bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options))
    throw Error("invalid WebP image: incompatible libwebpdemux", ErrorCause::resource);
  // Non-premultiplied RGBA leaves the colour bytes unscaled by alpha, so dropping alpha in the
  // copy keeps them as stored.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) throw Error("invalid WebP image: cannot read the animation", ErrorCause::invalid_input);
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    throw Error("invalid WebP image: cannot read the animation", ErrorCause::invalid_input);
  // Checks the demuxer's own canvas size before the RGB image is allocated.
  check_image_size(info.canvas_width, info.canvas_height, "invalid WebP image");
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // The canvas belongs to the decoder and is copied out before the decoder is deleted on return.
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
    throw Error("invalid WebP image: cannot decode the first frame", ErrorCause::invalid_input);
  }
  RgbImage image(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
  // The RGB image holds three bytes per pixel, so a 2x2 image has 12 bytes and 4 pixels.
  const std::size_t pixels = image.size_bytes() / 3;
  std::uint8_t* rgb = image.data();
  // Each step copies R, G and B and skips the canvas's alpha byte, advancing 4 bytes in the canvas
  // and 3 in the image.
  for (std::size_t i = 0; i < pixels; ++i, canvas += 4, rgb += 3) {
    rgb[0] = canvas[0];
    rgb[1] = canvas[1];
    rgb[2] = canvas[2];
  }
  return image;
}

}  // namespace
}  // namespace tempera::webp_format

namespace tempera {

// Reads the header first to size the image and choose a path: animated files go to first_frame,
// while still images decode as RGB straight into the RgbImage's buffer.
RgbImage decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw Error("invalid WebP image: incompatible libwebp", ErrorCause::resource);
  // A header that cannot be read throws with libwebp's status text and its cause.
  if (VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &config.input); status != VP8_STATUS_OK) {
    throw Error(std::string("invalid WebP image: ") + webp_format::status_text(status), webp_format::cause_of(status));
  }
  // The canvas of an animation is checked here, before the demuxer allocates it.
  check_image_size(config.input.width, config.input.height, "invalid WebP image");
  if (config.input.has_animation) return webp_format::first_frame(bytes);

  RgbImage image(config.input.width, config.input.height);
  config.output.colorspace = MODE_RGB;
  // With external memory, WebPDecode writes into the image's buffer using its stride and size, so
  // no copy is needed.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.size_bytes();
  VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  // Called before the status is checked, so it runs on failure as well; it does not free the
  // external buffer.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    throw Error(std::string("invalid WebP image: ") + webp_format::status_text(status), webp_format::cause_of(status));
  }
  return image;
}

// Rejects any side larger than WEBP_MAX_DIMENSION up front with a message naming the size, then
// encodes the RGB rows at the given quality.
std::string encode_webp(const RgbImage& image, float quality) {
  if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION) {
    throw Error("cannot encode WebP image: " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                    " pixels is larger than WebP allows (" + std::to_string(WEBP_MAX_DIMENSION) + " per side)",
                ErrorCause::invalid_input);
  }
  std::uint8_t* output = nullptr;
  std::size_t length =
      WebPEncodeRGB(image.data(), image.width(), image.height(), static_cast<int>(image.row_bytes()), quality, &output);
  // The encoder's buffer is owned at once, so WebPFree runs whether the length check throws or the
  // bytes are copied out.
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(output, &WebPFree);
  // A zero length is the only failure signal read from the encoder.
  if (length == 0) throw Error("cannot encode WebP image: the encoder failed", ErrorCause::resource);
  return std::string(reinterpret_cast<const char*>(output), length);
}

}  // namespace tempera
