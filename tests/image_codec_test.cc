// Image files and NNC tensor blobs: the encoder's exact bytes, the decoder's
// value mapping, every input format, and hostile files and blobs.
#include "tempera/image_codec.h"

#include <fpzip.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_images.h"
#include "support/little_endian.h"
#include "support/temp_dir.h"
#include "support/thrown_messages.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/half.h"
#include "tempera_internal/resample.h"

namespace tempera {
namespace image_codec_test {

namespace fs = std::filesystem;
using testing_support::le32_at;

// ---- helpers ---------------------------------------------------------------

fs::path temp_dir() {
  // Each call makes a fresh numbered directory under the process's temporary directory, so files
  // written by one test do not show up in another's.
  static int counter = 0;
  fs::path dir = testing_support::process_temp_dir() / ("image_codec_" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

// fill receives each pixel's coordinates and a pointer to its three RGB bytes, found at 3 * x
// within row y.
RgbImage make_image(int width, int height, const std::function<void(int, int, std::uint8_t*)>& fill) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) fill(x, y, image.row(y) + 3 * x);
  }
  return image;
}

// The casts wrap modulo 256, which gives every channel varied values even on large pictures.
RgbImage gradient(int width, int height) {
  return make_image(width, height, [](int x, int y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(x * 7 + y);
    p[1] = static_cast<std::uint8_t>(y * 5);
    p[2] = static_cast<std::uint8_t>(x ^ y);
  });
}

// The half-precision value at `index` after a tensor blob's header.
std::uint16_t half_at(const std::string& blob, std::size_t index) {
  // After the header, values are 2-byte little-endian halves in pixel order with channels
  // interleaved. Value i therefore starts at kNncHeaderBytes + 2 * i.
  return testing_support::le16_at(blob, kNncHeaderBytes + 2 * index);
}

// Throws-with-text check: the call fails with tempera::Error whose text holds `part`.
void expect_error(const std::function<void()>& call, const std::string& part) {
  // When call throws Error, its text must contain part. A call that returns normally is a failure.
  if (auto message = testing_support::thrown_message<Error>(call)) {
    EXPECT_NE(message->find(part), std::string::npos) << *message;
  } else {
    ADD_FAILURE() << "no exception; expected one mentioning '" << part << "'";
  }
}

// A PNG with any colour type and depth, written by libspng from raw rows.
std::string raw_png(int width, int height, std::uint8_t color_type, std::uint8_t bit_depth,
                    const std::vector<std::uint8_t>& rows, spng_plte* plte = nullptr, spng_trns* trns = nullptr) {
  // EXPECT rather than ASSERT lets the helper still return a string after a failed step. The
  // buffer taken from spng_get_png_buffer belongs to the caller and is released with free.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = bit_depth;
  ihdr.color_type = color_type;
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (plte) {
    EXPECT_EQ(spng_set_plte(ctx, plte), 0);
  }
  if (trns) {
    EXPECT_EQ(spng_set_trns(ctx, trns), 0);
  }
  // rows holds unfiltered samples packed row after row, sized width * height * channels * bit
  // depth / 8. Palette rows are one index byte per pixel.
  EXPECT_EQ(spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx, &length, &error);
  std::string out(static_cast<const char*>(png), length);
  std::free(png);
  spng_ctx_free(ctx);
  return out;
}

std::string jpeg_of(const std::vector<std::uint8_t>& pixels, int width, int height, int pixel_format, int subsampling,
                    int flags) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long length = 0;
  // A pitch of 0 means tightly packed rows, and quality is 100. Lossy cases still need a tolerance
  // because of colour conversion and the DCT.
  EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, pixel_format, &jpeg, &length, subsampling, 100, flags),
            0)
      << tjGetErrorStr2(handle);
  std::string out(reinterpret_cast<const char*>(jpeg), length);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

// An fpzip stream (header and values) as fpzip's own writer makes it.
template <typename T>
std::string fpzip_stream(const std::vector<T>& values, int nx, int ny, int nz, int nf) {
  // The buffer allows twice the raw size plus 1024 bytes, which is room for the header and for
  // data that does not compress.
  std::vector<char> buffer(values.size() * sizeof(T) * 2 + 1024);
  FPZ* fpz = fpzip_write_to_buffer(buffer.data(), buffer.size());
  fpz->type = sizeof(T) == 8 ? FPZIP_TYPE_DOUBLE : FPZIP_TYPE_FLOAT;
  // prec 0 asks fpzip for full precision, so values decode back exactly.
  fpz->prec = 0;
  fpz->nx = nx;
  fpz->ny = ny;
  fpz->nz = nz;
  fpz->nf = nf;
  EXPECT_NE(fpzip_write_header(fpz), 0);
  // With no values only the header is written. The result is cut to 64 bytes, the stream length
  // the "extents the stream cannot hold" case quotes in its message.
  std::size_t length = values.empty() ? 0 : fpzip_write(fpz, values.data());
  if (values.empty()) {
    // Header only: flush what the writer holds.
    fpzip_write_close(fpz);
    return std::string(buffer.data(), 64);
  }
  fpzip_write_close(fpz);
  EXPECT_GT(length, 0u);
  return std::string(buffer.data(), length);
}

template <typename T>
std::string server_blob(const std::vector<T>& values, int channels, int width, int height, int images = 1,
                        char header_byte = 0) {
  // Layout of a server blob: kNncHeaderBytes filler bytes, then an fpzip stream whose four extents
  // are channels, width, height and images, from fastest to slowest.
  return std::string(kNncHeaderBytes, header_byte) + fpzip_stream(values, channels, width, height, images);
}

// ---- half precision ----------------------------------------------------------

TEST(HalfTest, ChannelTableHasTheDocumentedBits) {
  // Byte p maps to the half nearest p * 2 / 255 - 1. For example 0 gives -1.0 (0xBC00), 255 gives
  // 1.0 (0x3C00), and 128 gives about 0.00392 (0x1C04), with 127 its negative (0x9C04).
  const auto& table = channel_half_table();
  const struct {
    int p;
    std::uint16_t bits;
  } cases[] = {{0, 0xBC00}, {255, 0x3C00}, {128, 0x1C04}, {127, 0x9C04}, {1, 0xBBF0}, {254, 0x3BF0}};
  for (const auto& c : cases) EXPECT_EQ(table[static_cast<std::size_t>(c.p)], c.bits) << "p=" << c.p;
  for (int p = 0; p < 256; ++p) {
    const float expected = static_cast<float>(p) * 2.0f / 255.0f - 1.0f;
    EXPECT_EQ(table[static_cast<std::size_t>(p)], float_to_half(expected));
  }
}

TEST(HalfTest, ConversionMatchesTheCompilersHalfType) {
  // A sweep over every exponent with assorted mantissas, ties included.
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 0x1001) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isnan(f)) continue;
    const auto h = static_cast<_Float16>(f);
    ASSERT_EQ(float_to_half(f), std::bit_cast<std::uint16_t>(h)) << std::hexfloat << f;
  }
  // These values sit on rounding boundaries: the largest half and the overflow threshold at 65520,
  // the smallest subnormal and the values halfway to it, the normal/subnormal border, and ties
  // just above 1.0 that round to even in both directions. Each is checked with both signs.
  const float edges[] = {65504.0f,
                         65519.99f,
                         65520.0f,
                         0x1p-24f,
                         0x1p-25f,
                         0x1.8p-25f,
                         0x1p-14f,
                         0x1.ffcp-15f,
                         0x1.002p0f,
                         0x1.006p0f,
                         std::numeric_limits<float>::infinity(),
                         -0.0f};
  for (float f : edges) {
    EXPECT_EQ(float_to_half(f), std::bit_cast<std::uint16_t>(static_cast<_Float16>(f))) << std::hexfloat << f;
    EXPECT_EQ(float_to_half(-f), std::bit_cast<std::uint16_t>(static_cast<_Float16>(-f))) << std::hexfloat << f;
  }
  // A quiet NaN must stay a quiet NaN: exponent all ones and the top mantissa bit set.
  EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x7e00, 0x7e00);
  // Every half pattern other than a NaN converts to float and back without change.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const auto bits = static_cast<std::uint16_t>(h);
    if ((bits & 0x7c00) == 0x7c00 && (bits & 0x3ff)) continue;
    ASSERT_EQ(float_to_half(half_to_float(bits)), bits) << std::hex << h;
  }
}

// ---- encoder -----------------------------------------------------------------

TEST(NncEncodeTest, TwoByOneImageGivesTheDocumentedBlob) {
  const fs::path dir = temp_dir();
  const RgbImage image = make_image(2, 1, [](int x, int, std::uint8_t* p) {
    p[0] = x ? 255 : 0;
    p[1] = x ? 128 : 127;
    p[2] = x ? 254 : 1;
  });
  write_image_file(dir / "two.png", image);
  const std::string blob = image_to_nnc_tensor(dir / "two.png");
  // 80 bytes are the 68-byte header plus 2 pixels times 3 channels times 2 bytes.
  ASSERT_EQ(blob.size(), 80u);
  // Per the next test, the words at byte offsets 24, 28 and 32 hold height 1, width 2 and 3
  // channels. The other words are fixed constants of the format.
  const std::uint32_t header[] = {0, 1, 2, 0x20000, 0, 1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(le32_at(blob, 4 * i), header[i]) << "word " << i;
  // Values go pixel by pixel: pixel 0 is (0, 127, 1) and pixel 1 is (255, 128, 254), each through
  // channel_half_table.
  const std::uint16_t halves[] = {0xBC00, 0x9C04, 0xBBF0, 0x3C00, 0x1C04, 0x3BF0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(half_at(blob, i), halves[i]) << "value " << i;
  // The first value, 0xBC00, is stored little-endian as the bytes 00 BC.
  EXPECT_EQ(blob.substr(68, 2), std::string("\x00\xbc", 2));
}

TEST(NncEncodeTest, BothTargetsStretchToExactlyThatSize) {
  const fs::path dir = temp_dir();
  write_image_file(dir / "square.png", gradient(100, 100));
  // Width 512 and height 1024 are applied as given, without keeping the square's aspect ratio: 68
  // + 512 * 1024 * 3 * 2 = 3145796 bytes.
  const std::string blob = image_to_nnc_tensor(dir / "square.png", 512, 1024);
  ASSERT_EQ(blob.size(), 3145796u);
  EXPECT_EQ(le32_at(blob, 24), 1024u);  // H
  EXPECT_EQ(le32_at(blob, 28), 512u);   // W
  EXPECT_EQ(le32_at(blob, 32), 3u);
  EXPECT_EQ(image_to_nnc_tensor(dir / "square.png", 512, 1024), blob);  // deterministic

  write_image_file(dir / "wide.png", gradient(832, 448));
  // A target equal to the picture's size still gives 68 + 832 * 448 * 6 = 2236484 bytes.
  EXPECT_EQ(image_to_nnc_tensor(dir / "wide.png", 832, 448).size(), 2236484u);
}

TEST(NncEncodeTest, AMissingOrZeroTargetKeepsTheImagesOwnSize) {
  const fs::path dir = temp_dir();
  const RgbImage image = gradient(30, 20);
  write_image_file(dir / "g.png", image);
  // The PNG on disk is lossless, so encoding the file matches encoding the in-memory image byte
  // for byte.
  const std::string own = rgb_to_nnc_tensor(image);
  ASSERT_EQ(own.size(), 68u + 6 * 30 * 20);
  EXPECT_EQ(image_to_nnc_tensor(dir / "g.png"), own);
  // If either target is zero or missing, both are ignored and the picture keeps 30 x 20.
  EXPECT_EQ(image_to_nnc_tensor(dir / "g.png", 512, 0), own);
  EXPECT_EQ(image_to_nnc_tensor(dir / "g.png", 0, 512), own);
  EXPECT_EQ(image_to_nnc_tensor(dir / "g.png", 512, std::nullopt), own);
  EXPECT_EQ(image_to_nnc_tensor(dir / "g.png", 30, 20), own);
  // A negative target is rejected with its pair shown. 100000 x 100000 is refused by size before
  // any resampling.
  expect_error([&] { image_to_nnc_tensor(dir / "g.png", -1, 20); }, "target size -1x20 is not valid");
  expect_error([&] { image_to_nnc_tensor(dir / "g.png", 100000, 100000); }, "too large");
  expect_error([&] { image_to_nnc_tensor(dir / "missing.png"); }, "missing.png");
}

TEST(ResampleTest, KeepsFlatColoursAndFollowsGradients) {
  const RgbImage flat = make_image(37, 23, [](int, int, std::uint8_t* p) { p[0] = 10, p[1] = 200, p[2] = 255; });
  for (auto [w, h] : {std::pair{512, 1024}, {5, 3}, {37, 100}, {1, 1}}) {
    // A flat picture must stay exactly flat whether it is stretched, shrunk or cut down to a
    // single pixel.
    const RgbImage out = resize_lanczos3(flat, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = out.row(y) + 3 * x;
        ASSERT_TRUE(p[0] == 10 && p[1] == 200 && p[2] == 255) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
  // A horizontal ramp shrunk and stretched stays a ramp, left to right.
  const RgbImage ramp =
      make_image(256, 8, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x); });
  const RgbImage small = resize_lanczos3(ramp, 64, 32);
  // From 256 columns to 64, output column x covers source columns 4x to 4x + 3, centred at 4x +
  // 1.5. The end columns are left out, and row 16 is arbitrary because the ramp does not change
  // down the picture.
  for (int x = 1; x < 63; ++x) EXPECT_NEAR(small.row(16)[3 * x], 4 * x + 1.5, 1.0) << x;
  // Row by row and whole give the same pixels.
  const RgbImage g = gradient(90, 70);
  const RgbImage whole = resize_lanczos3(g, 41, 133);
  // The row callback gets each output row with its index, and each must equal the same row of the
  // whole-image resize.
  resize_lanczos3_rows(g, 41, 133, [&](int y, const std::uint8_t* row) {
    ASSERT_EQ(std::memcmp(row, whole.row(y), whole.row_bytes()), 0) << y;
  });
}

// Two threads, each taking a band of rows, give the pixels of one, whichever
// axes are resampled.
TEST(ResampleTest, TwoThreadsGiveThePixelsOfOne) {
  const RgbImage source = make_image(301, 203, [](int x, int y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(x * 7 + y * 13);
    p[1] = static_cast<std::uint8_t>((x * y) >> 3);
    p[2] = static_cast<std::uint8_t>(x ^ y);
  });
  // The sizes mix shrinking and stretching on each axis, one axis left unchanged, and very small
  // outputs.
  const struct { int width, height; } sizes[] = {{97, 411}, {301, 57}, {64, 203}, {1000, 3}, {5, 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    RgbImage one(size.width, size.height), two(size.width, size.height);
    auto into = [](RgbImage& image) {
      return [&image](int y, const std::uint8_t* row) { std::memcpy(image.row(y), row, image.row_bytes()); };
    };
    // The last argument is the thread count: one thread, then two threads sharing the rows.
    resize_lanczos3_rows(source, size.width, size.height, into(one), 1);
    resize_lanczos3_rows(source, size.width, size.height, into(two), 2);
    EXPECT_TRUE(one == two);
  }
}

// ---- reading formats ------------------------------------------------------------

struct FormatCase {
  // name shows in the trace, and file builds the bytes written for the case.
  const char* name;
  std::function<std::string()> file;
  int width, height;
  // expected fills the pixel at (x, y) with the wanted RGB.
  std::function<void(int, int, std::uint8_t*)> expected;  // exact pixels
  // 0 for lossless formats, which must then match exactly.
  int tolerance;                                          // per channel, for lossy formats
};

void fill_rgb(int x, int y, std::uint8_t* p) {
  // Values wrap modulo 256 on the 8 x 8 JPEG cases. The smaller pictures stay in range.
  p[0] = static_cast<std::uint8_t>(40 * x);
  p[1] = static_cast<std::uint8_t>(60 * y);
  p[2] = static_cast<std::uint8_t>(100 + 10 * x);
}

// Adds a fourth byte `extra` per pixel when channels is 4, for use as alpha.
std::vector<std::uint8_t> rgb_bytes(int w, int h, int channels = 3, std::uint8_t extra = 255) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t p[3];
      fill_rgb(x, y, p);
      out.insert(out.end(), p, p + 3);
      if (channels == 4) out.push_back(extra);
    }
  }
  return out;
}

// Two 4 x 3 lossless frames: the first holds fill_rgb, the second is all 9s. The reader must
// return the first frame.
std::string animated_webp() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(4, 3, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int frame = 0; frame < 2; ++frame) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = 4;
    picture.height = 3;
    std::vector<std::uint8_t> rgba = rgb_bytes(4, 3, 4);
    if (frame == 1) std::fill(rgba.begin(), rgba.end(), std::uint8_t{9});
    // The stride is 16 bytes: 4 pixels of RGBA.
    WebPPictureImportRGBA(&picture, rgba.data(), 16);
    WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
    WebPPictureFree(&picture);
  }
  // A null picture at 200 ms ends the animation and sets the last frame's duration.
  WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(ImageReadTest, EveryFormatGivesEightBitRgb) {
  // Alpha is dropped without blending, even when it is zero. 16-bit samples keep their high byte:
  // 0x1234 gives 0x12 and 0x8001 gives 0x80. Lossy JPEGs are compared within a tolerance.
  const std::vector<FormatCase> cases = {
      {"rgb png", [] { return raw_png(4, 3, SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb_bytes(4, 3)); }, 4, 3, fill_rgb, 0},
      {"rgba png, fully transparent: colours kept",
       [] { return raw_png(4, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgb_bytes(4, 3, 4, 0)); }, 4, 3, fill_rgb, 0},
      {"palette png with transparency",
       [] {
         spng_plte plte{};
         plte.n_entries = 2;
         plte.entries[0] = {250, 20, 30, 0};
         plte.entries[1] = {5, 6, 7, 0};
         spng_trns trns{};
         trns.n_type3_entries = 2;
         trns.type3_alpha[0] = 0;
         trns.type3_alpha[1] = 128;
         return raw_png(2, 2, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1, 1, 0}, &plte, &trns);
       },
       2, 2,
       [](int x, int y, std::uint8_t* p) {
         const bool first = (x + y) % 2 == 0;
         p[0] = first ? 250 : 5, p[1] = first ? 20 : 6, p[2] = first ? 30 : 7;
       },
       0},
      {"grey png",
       [] {
         return raw_png(3, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 77, 255});
       },
       3, 1, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = x == 0   ? 0
                                                                    : x == 1 ? 77
                                                                             : 255; }, 0},
      {"grey+alpha png",
       [] {
         return raw_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {10, 0, 200, 255});
       },
       2, 1, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = x ? 200 : 10; }, 0},
      {"16-bit rgb png",
       [] {
         // libspng takes 16-bit samples in host order.
         const std::uint16_t samples[] = {0x1234, 0xffff, 0x8001};
         std::vector<std::uint8_t> bytes(6);
         std::memcpy(bytes.data(), samples, 6);
         return raw_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, bytes);
       },
       1, 1, [](int, int, std::uint8_t* p) { p[0] = 0x12, p[1] = 0xff, p[2] = 0x80; }, 0},
      {"baseline jpeg", [] { return jpeg_of(rgb_bytes(8, 8), 8, 8, TJPF_RGB, TJSAMP_444, 0); }, 8, 8, fill_rgb, 6},
      {"progressive jpeg", [] { return jpeg_of(rgb_bytes(8, 8), 8, 8, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE); }, 8,
       8, fill_rgb, 6},
      {"grey jpeg", [] { return jpeg_of(std::vector<std::uint8_t>(64, 90), 8, 8, TJPF_GRAY, TJSAMP_GRAY, 0); }, 8, 8,
       [](int, int, std::uint8_t* p) { p[0] = p[1] = p[2] = 90; }, 1},
      {"cmyk jpeg (Adobe, stored inverted)",
       [] {
         std::vector<std::uint8_t> cmyk;
         for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {255, 128, 0, 255});
         return jpeg_of(cmyk, 8, 8, TJPF_CMYK, TJSAMP_444, 0);
       },
       8, 8, [](int, int, std::uint8_t* p) { p[0] = 255, p[1] = 128, p[2] = 0; }, 3},
      {"lossless webp with alpha",
       [] {
         std::vector<std::uint8_t> rgba = rgb_bytes(4, 3, 4, 200);
         std::uint8_t* out = nullptr;
         std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), 4, 3, 16, &out);
         std::string s(reinterpret_cast<const char*>(out), n);
         WebPFree(out);
         return s;
       },
       4, 3, fill_rgb, 0},
      {"animated webp: first frame", animated_webp, 4, 3, fill_rgb, 0},
  };
  const fs::path dir = temp_dir();
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A misleading name: formats are recognised by content.
    const fs::path path = dir / "image.bin";
    write_file(path, c.file());
    const RgbImage image = read_image_file(path);
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        std::uint8_t want[3];
        c.expected(x, y, want);
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(image.row(y)[3 * x + ch], want[ch], c.tolerance) << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(ImageReadTest, TransparentPixelsEncodeTheirStoredColour) {
  const fs::path dir = temp_dir();
  // A fully transparent pixel stored as (255, 0, 128) must encode that colour: 1.0, -1.0 and about
  // 0.0039 as halves.
  write_file(dir / "clear.png", raw_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {255, 0, 128, 0}));
  const std::string blob = image_to_nnc_tensor(dir / "clear.png");
  EXPECT_EQ(half_at(blob, 0), 0x3C00);
  EXPECT_EQ(half_at(blob, 1), 0xBC00);
  EXPECT_EQ(half_at(blob, 2), 0x1C04);
}

TEST(ImageReadTest, BrokenAndHostileFilesFailWithAClearError) {
  const std::string png = raw_png(16, 16, SPNG_COLOR_TYPE_TRUECOLOR, 8, std::vector<std::uint8_t>(16 * 16 * 3, 7));
  const std::string jpeg = jpeg_of(rgb_bytes(16, 16), 16, 16, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
  std::vector<std::uint8_t> rgb = rgb_bytes(16, 16);
  std::uint8_t* webp_out = nullptr;
  const std::size_t webp_size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 80, &webp_out);
  const std::string webp(reinterpret_cast<const char*>(webp_out), webp_size);
  WebPFree(webp_out);

  // A PNG whose header claims 100000 x 100000 pixels (a decompression bomb).
  std::string bomb = raw_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3});
  for (std::size_t at : {16u, 20u}) {
    bomb[at] = 0, bomb[at + 1] = 0x01, bomb[at + 2] = static_cast<char>(0x86), bomb[at + 3] = static_cast<char>(0xA0);
  }
  // PNG's CRC-32 over bytes 12 to 28, the chunk type plus IHDR's 13 data bytes, is stored
  // big-endian at byte 29. This keeps the checksum valid, so the pixel limit has to be what
  // rejects the file.
  const std::uint32_t crc = [&] {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 12; i < 29; ++i) {
      c ^= static_cast<std::uint8_t>(bomb[i]);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  }();
  for (int i = 0; i < 4; ++i) bomb[29 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
  // A JPEG whose frame header claims 65000 x 65000 pixels.
  std::string big_jpeg = jpeg;
  // A progressive JPEG's frame header starts with FF C2. Height and width follow big-endian at
  // offsets 5 and 7, and 0xFDE8 is 65000.
  const std::size_t sof = big_jpeg.find("\xff\xc2");
  ASSERT_NE(sof, std::string::npos);
  big_jpeg[sof + 5] = big_jpeg[sof + 7] = static_cast<char>(0xFD);
  big_jpeg[sof + 6] = big_jpeg[sof + 8] = static_cast<char>(0xE8);

  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "not a PNG, JPEG or WebP"},
      {"text", "hello, world", "not a PNG, JPEG or WebP"},
      {"png magic only", png.substr(0, 8), "invalid PNG image"},
      {"truncated png", png.substr(0, png.size() / 2), "invalid PNG image"},
      {"png with a bad checksum", png.substr(0, 40) + "x" + png.substr(41), "invalid PNG image"},
      {"png bomb", bomb, "invalid PNG image: 100000x100000 pixels is too large"},
      {"jpeg magic only", "\xff\xd8\xff", "invalid JPEG image"},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() * 2 / 3), "invalid JPEG image"},
      {"huge jpeg", big_jpeg, "invalid JPEG image: 65000x65000 pixels is too large"},
      {"webp header only", webp.substr(0, 12), "invalid WebP image"},
      {"truncated webp", webp.substr(0, webp.size() - 10), "invalid WebP image"},
  };
  const fs::path dir = temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every file is named .png whatever it holds, so its content picks the format.
    const fs::path path = dir / "bad.png";
    write_file(path, c.bytes);
    expect_error([&] { read_image_file(path); }, c.message);
    // The message must carry the specific reason and also name the file that could not be read.
    expect_error([&] { read_image_file(path); }, "cannot read image '" + path.string() + "'");
  }
}

// ---- writing -------------------------------------------------------------------

TEST(ImageWriteTest, TheExtensionChoosesTheFormatWhateverItsCase) {
  const fs::path dir = temp_dir();
  const RgbImage image = gradient(33, 17);
  const struct {
    const char* name;
    ImageFormat format;
    bool lossless;
  } cases[] = {{"a.png", ImageFormat::kPng, true},    {"b.PNG", ImageFormat::kPng, true},
               {"c.jpg", ImageFormat::kJpeg, false},  {"d.JpEg", ImageFormat::kJpeg, false},
               {"e.webp", ImageFormat::kWebp, false}, {"f.WEBP", ImageFormat::kWebp, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_image_file(dir / c.name, image);
    const std::string bytes = read_file(dir / c.name);
    EXPECT_EQ(sniff_image_format(bytes), c.format);
    const RgbImage back = decode_image(bytes);
    ASSERT_EQ(back.width(), 33);
    ASSERT_EQ(back.height(), 17);
    if (c.lossless) {
      EXPECT_TRUE(back == image);
    }
  }
  // An unknown or missing extension, or a missing directory, fails with the path. For .bmp the
  // check comes before any file is created.
  expect_error([&] { write_image_file(dir / "g.bmp", image); }, "unsupported file extension '.bmp'");
  expect_error([&] { write_image_file(dir / "noext", image); }, "no file extension");
  expect_error([&] { write_image_file(dir / "missing" / "x.png", image); }, "missing/x.png");
  EXPECT_FALSE(fs::exists(dir / "g.bmp"));
}

// The big-endian 32-bit number at `at` in `bytes`.
std::uint32_t be32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Reads four bytes big-endian. bytes.at throws if the chunk walk goes past the end.
  for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes.at(at + k));
  return value;
}

// Checks every chunk's CRC with zlib's and inflates the IDAT chunks joined
// with zlib (which checks the stream's Adler-32): the filtered rows of a
// `width` x `height` RGB picture, no byte more or less.
void expect_zlib_reads_png(const std::string& png, int width, int height) {
  std::string stream;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a CRC over type and data. The walk
  // starts after the 8-byte signature.
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = be32_at(png, at);
    ASSERT_LE(at + 12 + length, png.size());
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    EXPECT_EQ(be32_at(png, at + 8 + length), crc32(0, typed, 4 + length)) << "chunk at " << at;
    if (png.compare(at + 4, 4, "IDAT") == 0) stream.append(png, at + 8, length);
    at += 12 + length;
  }
  // Each filtered row is one filter-type byte followed by 3 * width sample bytes.
  const std::size_t filtered = (3 * static_cast<std::size_t>(width) + 1) * static_cast<std::size_t>(height);
  // If the stream inflated to more than expected, it would fill the spare byte and size would not
  // match filtered.
  std::string rows(filtered + 1, '\0');  // one byte more: the stream must end before it
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       stream.size()),
            Z_OK);
  EXPECT_EQ(size, filtered);
}

// The writer's PNG read back by libspng gives the same pixels and zlib reads
// its chunks and stream, also for pictures large enough to be compressed in
// pieces on two threads (an even and an odd number of rows, detailed content
// across the seam, one colour throughout: runs across every block and the
// seam) and for the smallest shapes.
TEST(ImageWriteTest, PngKeepsEveryPixelWhateverTheSize) {
  const struct {
    int width, height;
    bool flat;
  } sizes[] = {{1, 1, false},     {1, 9, false},     {517, 1, false}, {33, 17, false},
               {640, 480, false}, {613, 301, false}, {800, 700, true}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // A fixed linear-congruential seed keeps the noise the same on every run.
    std::uint32_t state = 12345;
    const RgbImage image = make_image(size.width, size.height, [&state, &size](int x, int y, std::uint8_t* p) {
      state = state * 1103515245u + 12345u;
      if (size.flat) {
        p[0] = 12, p[1] = 200, p[2] = 99;
        return;
      }
      // Flat runs, ramps and noise, so that every filter case and run length shows.
      const auto noise = static_cast<std::uint8_t>(state >> 24);
      p[0] = static_cast<std::uint8_t>(x < 100 ? 200 : noise);
      p[1] = static_cast<std::uint8_t>(x + y);
      p[2] = static_cast<std::uint8_t>(y % 3 == 0 ? noise : 255 - x);
    });
    const std::string png = encode_image(image, ImageFormat::kPng);
    expect_zlib_reads_png(png, size.width, size.height);
    spng_ctx* ctx = spng_ctx_new(0);
    ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
    std::vector<std::uint8_t> pixels(image.size_bytes());
    // spng decodes straight to 8-bit RGB, which must match the source byte for byte.
    const int decoded = spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_RGB8, 0);
    spng_ctx_free(ctx);
    ASSERT_EQ(decoded, 0) << spng_strerror(decoded);
    EXPECT_EQ(std::memcmp(pixels.data(), image.data(), pixels.size()), 0);
  }
}

// Server pictures decoded in a child process: the pixels that decode_image
// gives; a size other than the caller's, or bytes that are no picture, fail;
// a deadline or a stop abandons a picture of 16384 x 16384 pixels (an 800 kB
// PNG file) at once.
TEST(ImageInChildTest, GivesThePixelsOfOneDecodedInProcessAndCanBeAbandoned) {
  for (const ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg}) {
    SCOPED_TRACE(image_format_name(format));
    const std::string bytes = encode_image(gradient(37, 21), format);
    // Decoding in a child process must give the same pixels as decode_image. Swapping the expected
    // sizes, or cutting the file to a third, must fail.
    EXPECT_TRUE(decode_image_in_child(bytes, 37, 21) == decode_image(bytes));
    expect_error([&] { decode_image_in_child(bytes, 21, 37); }, "cannot be decoded as a 21x37 picture");
    expect_error([&] { decode_image_in_child(bytes.substr(0, bytes.size() / 3), 37, 21); }, "cannot be decoded");
  }
  const std::string bomb = testing_support::png_bomb(16384, 16384);
  // The stop is requested before the call, so that case must give up without decoding.
  std::stop_source stopped;
  stopped.request_stop();
  const struct {
    const char* name;
    std::stop_token stop;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const char* message;
  } cases[] = {
      {"deadline",
       {},
       std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
       "decoding did not finish before the deadline"},
      {"stop", stopped.get_token(), std::nullopt, "decoding cancelled by a stop request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The deadline case allows 100 ms against a decode of seconds. Both cases must report
      // ErrorCause::stopped with their own exact text.
      decode_image_in_child(bomb, 16384, 16384, c.stop, c.deadline);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.cause(), ErrorCause::stopped);
    }
  }
}

// ---- decoder -------------------------------------------------------------------

TEST(NncDecodeTest, ValuesMapThroughTheStreamsPrecision) {
  const struct {
    double value;
    std::uint8_t byte;
  } cases[] = {{0.0, 127},
               {-1.0, 0},
               {1.0, 255},
               {-1.5, 0},
               {1.5, 255},
               {0.003922, 128},
               {-0.003922, 126},
               {1e30, 255},
               {-1e30, 0},
               {std::numeric_limits<double>::infinity(), 255},
               {-std::numeric_limits<double>::infinity(), 0},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  std::vector<float> floats;
  std::vector<double> doubles;
  for (const auto& c : cases) {
    // Each case is one pixel with three equal channels. Float results are checked on channel 0 and
    // double results on channel 2.
    floats.insert(floats.end(), 3, static_cast<float>(c.value));
    doubles.insert(doubles.end(), 3, c.value);
  }
  const int n = static_cast<int>(std::size(cases));
  // Clamping sends anything beyond ±1 and either infinity to 0 or 255. NaN gives 0, and 0.0 gives
  // 127 rather than 128.
  const RgbImage from_floats = nnc_tensor_to_image(server_blob(floats, 3, n, 1));
  const RgbImage from_doubles = nnc_tensor_to_image(server_blob(doubles, 3, n, 1));
  ASSERT_EQ(from_floats.width(), n);
  ASSERT_EQ(from_floats.height(), 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(from_floats.row(0)[3 * i], cases[i].byte) << "float " << cases[i].value;
    EXPECT_EQ(from_doubles.row(0)[3 * i + 2], cases[i].byte) << "double " << cases[i].value;
  }
}

TEST(NncDecodeTest, ShapeHeaderAndImageIndex) {
  // 2 images of 3 x 2 pixels; the value encodes image, row, column, channel.
  std::vector<float> values;
  for (int image = 0; image < 2; ++image)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c)
          values.push_back(static_cast<float>(image * 100 + y * 30 + x * 10 + c) / 127.5f - 1);
  // The extents are 3 channels, width 3, height 2, and 2 images. The result matches image 0: image
  // 1's values are 100 higher and would miss the tolerance of 1.
  const RgbImage image = nnc_tensor_to_image(server_blob(values, 3, 3, 2, 2));
  ASSERT_EQ(image.width(), 3);
  ASSERT_EQ(image.height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.row(y)[3 * x + c], y * 30 + x * 10 + c, 1);

  // The 68 header bytes are not read.
  EXPECT_TRUE(nnc_tensor_to_image(server_blob(values, 3, 3, 2, 2, '\xff')) == image);

  // One channel is grey; four channels drop the fourth.
  const RgbImage grey = nnc_tensor_to_image(server_blob(std::vector<float>{-1, 0, 1}, 1, 3, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(grey.data(), grey.data() + 9),
            (std::vector<std::uint8_t>{0, 0, 0, 127, 127, 127, 255, 255, 255}));
  const RgbImage four = nnc_tensor_to_image(server_blob(std::vector<float>{1, -1, 0, 1, -1, 1, -1, -1}, 4, 2, 1));
  // Pixels (1, -1, 0) and (-1, 1, -1) become (255, 0, 127) and (0, 255, 0). Each pixel's fourth
  // value is ignored.
  EXPECT_EQ(std::vector<std::uint8_t>(four.data(), four.data() + 6),
            (std::vector<std::uint8_t>{255, 0, 127, 0, 255, 0}));
  expect_error(
      [&] {
        // Channel counts other than 1, 3 and 4 are rejected. Here that count is 2.
        nnc_tensor_to_image(server_blob(std::vector<float>{0, 0}, 2, 1, 1));
      },
      "invalid tensor: 2 channels");
}

TEST(NncDecodeTest, SavesOnlyWhenGivenAPath) {
  const fs::path dir = temp_dir();
  std::vector<float> values;
  // Values cycle from -1 up to about 0.71 across 4 x 5 RGB pixels.
  for (int i = 0; i < 4 * 5 * 3; ++i) values.push_back(static_cast<float>(i % 7) / 3.5f - 1);
  const std::string blob = server_blob(values, 3, 4, 5);
  // An empty path decodes without writing, so the directory stays empty.
  const RgbImage image = nnc_tensor_to_image(blob, "");
  EXPECT_EQ(image.width(), 4);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(nnc_tensor_to_image(blob, dir / "out.png") == image);
  EXPECT_TRUE(read_image_file(dir / "out.png") == image);
  expect_error([&] { nnc_tensor_to_image(blob, dir / "out.tiff"); }, "unsupported file extension '.tiff'");
  // A missing parent directory is not created: the write fails.
  expect_error([&] { nnc_tensor_to_image(blob, dir / "no" / "out.png"); }, "cannot create");
}

TEST(NncDecodeTest, HostileBlobsFailWithAClearError) {
  std::vector<float> values(4 * 4 * 3, 0.25f);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 50.0f - 0.5f;
  const std::string stream = fpzip_stream(values, 3, 4, 4, 1);
  const std::string header(kNncHeaderBytes, '\0');
  const fs::path dir = temp_dir();
  write_image_file(dir / "img.png", gradient(4, 4));

  // The encoder's own blob fails here because its body is raw halves, not an fpzip stream. The
  // extent cases range from a product too large or overflowing, through more values than 64 bytes
  // can hold, to zero or negative extents.
  const struct {
    const char* name;
    std::string blob;
    const char* message;
  } cases[] = {
      {"empty", "", "0 bytes hold no data after the 68-byte header"},
      {"header only", header, "68 bytes hold no data"},
      {"encoder blob", image_to_nnc_tensor(dir / "img.png"), "no fpzip stream"},
      {"garbage body", header + std::string(100, '\x5a'), "no fpzip stream"},
      {"magic only", header + stream.substr(0, 4), "invalid tensor"},
      {"stream without values", header + stream.substr(0, 30), "invalid tensor"},
      {"truncated stream", header + stream.substr(0, stream.size() - 8), "truncated or corrupt"},
      {"absurd extents", header + fpzip_stream(std::vector<float>{}, 3, 1 << 20, 1 << 20, 1), "are too large"},
      {"overflowing extents", header + fpzip_stream(std::vector<float>{}, 1 << 30, 1 << 30, 1 << 30, 1 << 30),
       "are too large"},
      {"extents the stream cannot hold", header + fpzip_stream(std::vector<float>{}, 3, 1000, 1000, 1),
       "claim more values than a stream of 64 bytes"},
      {"zero extent", header + fpzip_stream(std::vector<float>{}, 3, 0, 4, 1), "are not valid"},
      {"negative extent", header + fpzip_stream(std::vector<float>{}, 3, 4, -4, 1), "are not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case decodes, so never.png is never written.
    expect_error([&] { nnc_tensor_to_image(c.blob, dir / "never.png"); }, c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "never.png"));
  // Every cut of a valid stream fails or decodes; none reads past the end (checked under ASan).
  const std::string full = header + stream;
  // Every prefix longer than the header either throws Error or decodes. Any other exception, crash
  // or overread ends the test.
  for (std::size_t cut = kNncHeaderBytes + 1; cut < full.size(); ++cut) {
    const std::string part = full.substr(0, cut);
    try {
      nnc_tensor_to_image(part);
    } catch (const Error&) {
    }
  }
}

// An fpzip stream found by fuzzing: a valid header for 1x5x2x1 floats before
// coded values that send fpzip's decoder reading and writing outside its
// tables. What follows depends on what lies there: a fault, a loop that does
// not end, or values.
const std::string kDecoderFault(
    "\x66\x70\x79\x29\x87\x0e\xf0\xff\x00\x00\xff\x00\x00\x04\xfb\x00\x00\x01\xfe\x00\x00\x00\xff\x00\x07"
    "\xb0\xfe\xaf\xb5\xff\x7f\x00\x00\xda\x25\xca\x66\xb7\x12\xa2\xde\xe9\xd8\xf5\x31\xc8\x7f\x04\xd0\x71"
    "\xd3\xd6\xa8\xb3\x33\x98\x15\x5e\x05\x24\xeb\x4c\x6b\xdd\x00\x00",
    66);

TEST(NncDecodeTest, AStreamThatFaultsTheDecoderNeverTakesTheProcessDown) {
  // Either outcome passes: a 5 x 2 picture, or Error naming the fpzip decoder. The process must
  // survive the call.
  const std::string blob = std::string(kNncHeaderBytes, '\0') + kDecoderFault;
  try {
    const RgbImage image = nnc_tensor_to_image(blob);
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 2);
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid tensor: the fpzip stream is corrupt (its decoder "),
              std::string::npos)
        << e.what();
  }
}

double processor_seconds_of_children() {
  // RUSAGE_CHILDREN counts only child processes already waited for, so this measures decoding done
  // outside the test process.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A corrupt blob costs time for its bytes, not for the values its header
// claims: 16 kB claiming 126 million values (some ten seconds of fpzip's
// time) are given up after about two seconds of processor time. A deadline
// ends the decoding sooner, and one already past starts none.
TEST(NncDecodeTest, ACorruptBlobCostsTimeForItsBytesNotForTheValuesItClaims) {
  // A 16 kB blob whose header claims 6000 x 7000 pixels.
  const std::string blob = testing_support::slow_tensor(6000, 7000, 16'000);
  const double before = processor_seconds_of_children();
  expect_error([&] { nnc_tensor_to_image(blob); }, "the fpzip stream is corrupt (its decoder did not finish in time)");
  // The 6-second bound leaves room above the roughly two seconds the decoder is allowed.
  EXPECT_LT(processor_seconds_of_children() - before, 6.0);

  // A deadline one second in the past must start no decoding. One 200 ms ahead must end it early.
  // Both give the same message and cause.
  for (const auto from_now : {std::chrono::milliseconds(-1000), std::chrono::milliseconds(200)}) {
    SCOPED_TRACE(from_now.count());
    try {
      nnc_tensor_to_image(blob, {}, {}, std::chrono::steady_clock::now() + from_now);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "decoding did not finish before the deadline");
      EXPECT_EQ(e.cause(), ErrorCause::stopped);
    }
  }
}

// What decoding `blob` throws, or "" when it decodes to `expected`.
std::string decoding_outcome(const std::string& blob, const RgbImage& expected) {
  try {
    // Any decoded picture other than expected counts as a distinct outcome rather than a pass.
    return nnc_tensor_to_image(blob) == expected ? "" : "other pixels";
  } catch (const Error& e) {
    return e.what();
  }
}

// The decoder on several threads at once, as the image pool and the preview
// thread call it: every call gets what it gets alone, failures with fpzip's
// own reason (which the library reports through one global variable).
TEST(NncDecodeTest, ThreadsDecodingAtOnceGetWhatEachGetsAlone) {
  std::vector<float> values(8 * 8 * 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) / 8.0f - 1;
  const std::string header(kNncHeaderBytes, '\0');
  const std::string stream = fpzip_stream(values, 3, 8, 8, 1);
  // A valid stream, a body with no fpzip stream, and a stream missing its last 8 bytes.
  const std::vector<std::string> blobs = {header + stream, header + std::string(100, '\x5a'),
                                          header + stream.substr(0, stream.size() - 8)};
  const RgbImage expected = nnc_tensor_to_image(blobs[0]);
  std::vector<std::string> alone;
  for (const std::string& blob : blobs) alone.push_back(decoding_outcome(blob, expected));
  EXPECT_EQ(alone[0], "");
  EXPECT_NE(alone[1].find("no fpzip stream (not an fpzip stream)"), std::string::npos) << alone[1];

  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          // Offsetting by t puts different blobs on different threads in the same round, so
          // success and each kind of failure overlap in time.
          const std::size_t which = static_cast<std::size_t>(t + round) % blobs.size();
          const std::string outcome = decoding_outcome(blobs[which], expected);
          // Each thread writes only its own vector and records only outcomes that differ from the
          // single-threaded one.
          if (outcome != alone[which]) seen[t].push_back(outcome);
        }
      });
    }
  }
  // The jthreads are joined when their block ends, so every vector is complete before it is
  // checked here.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace image_codec_test
}  // namespace tempera
