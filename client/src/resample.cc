// Separable Lanczos-3: the vertical pass first, over whole interleaved rows
// in integer arithmetic, then the horizontal pass in float on the channel
// planes of each row. Each output value is a fixed sequence of operations (no
// contraction, no reordering by vector width), so every instruction set and
// build gives the same bytes.
#include "tempera_internal/resample.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tempera/error.h"

namespace tempera::resample {
namespace {

constexpr double kLobes = 3.0;
// Horizontal taps are evaluated in groups of this many independent sums.
constexpr int kLanes = 8;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kLobes || x >= kLobes) return 0.0;
  // sin(pi x) from sin(pi x / 3) by the triple-angle identity: one sine per weight.
  const double px = std::numbers::pi * x;
  const double s3 = std::sin(px / kLobes);
  const double s1 = s3 * (3.0 - 4.0 * s3 * s3);
  return kLobes * s1 * s3 / (px * px);
}

// Contributions of the input samples to each output sample along one axis.
struct Kernel {
  std::vector<int> start;      // first input index of each output
  std::vector<int> count;      // number of inputs used
  std::vector<float> weights;  // `taps` per output, zero beyond count
  int taps = 0;
};

Kernel make_kernel(int in_size, int out_size, int lane_multiple) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  int taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps = (taps + lane_multiple - 1) / lane_multiple * lane_multiple;
  Kernel k;
  k.taps = taps;
  k.start.resize(static_cast<std::size_t>(out_size));
  k.count.resize(static_cast<std::size_t>(out_size));
  k.weights.assign(static_cast<std::size_t>(out_size) * static_cast<std::size_t>(taps), 0.0f);
  std::vector<double> w(static_cast<std::size_t>(taps));
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    int lo = static_cast<int>(std::floor(center - support + 0.5));
    int hi = static_cast<int>(std::floor(center + support + 0.5));
    lo = std::max(lo, 0);
    hi = std::min(hi, in_size);
    hi = std::min(hi, lo + taps);
    const int n = std::max(hi - lo, 1);
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      w[static_cast<std::size_t>(j)] = lanczos3((lo + j + 0.5 - center) / filter_scale);
      sum += w[static_cast<std::size_t>(j)];
    }
    float* out = &k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps)];
    for (int j = 0; j < n; ++j) {
      out[j] = static_cast<float>(sum != 0.0 ? w[static_cast<std::size_t>(j)] / sum : (j == 0 ? 1.0 : 0.0));
    }
    k.start[static_cast<std::size_t>(i)] = std::min(lo, in_size - 1);
    k.count[static_cast<std::size_t>(i)] = n;
  }
  return k;
}

inline std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// The vertical pass works in integers: weights in 14-bit fixed point (each
// output's weights adding up to exactly 1.0), products summed in 32 bits, so
// that every instruction set gives the same sums. Rows are taken in pairs for
// the multiply-add of 16-bit pairs.
constexpr int kFixedBits = 14;
constexpr float kFixedScale = 1.0f / (1 << kFixedBits);

std::vector<std::int16_t> fixed_weights(const Kernel& k) {
  std::vector<std::int16_t> fixed(k.weights.size(), 0);
  for (std::size_t i = 0; i < k.count.size(); ++i) {
    const std::size_t base = i * static_cast<std::size_t>(k.taps);
    int sum = 0;
    std::size_t largest = base;
    for (int j = 0; j < k.count[i]; ++j) {
      const std::size_t at = base + static_cast<std::size_t>(j);
      fixed[at] = static_cast<std::int16_t>(std::lround(k.weights[at] * (1 << kFixedBits)));
      sum += fixed[at];
      if (fixed[at] > fixed[largest]) largest = at;
    }
    fixed[largest] = static_cast<std::int16_t>(fixed[largest] + ((1 << kFixedBits) - sum));
  }
  return fixed;
}

inline std::uint32_t weight_pair(std::int16_t a, std::int16_t b) {
  return static_cast<std::uint16_t>(a) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16);
}

// The last columns, one by one.
void vertical_tail(const std::uint8_t* const* rows, const std::int16_t* q, int count, std::size_t from, std::size_t n,
                   float* acc) {
  for (std::size_t i = from; i < n; ++i) {
    std::int32_t v = 0;
    for (int k = 0; k < count; ++k) v += q[k] * static_cast<std::int32_t>(rows[k][i]);
    acc[i] = static_cast<float>(v) * kFixedScale;
  }
}

// `rows` and `pairs` hold an even number of taps (the last weight may be 0):
// pairs[k / 2] packs the weights of rows k and k + 1.
__attribute__((target("avx2"))) void vertical_pass_avx2(const std::uint8_t* const* rows, const std::uint32_t* pairs,
                                                        const std::int16_t* q, int count, std::size_t n, float* acc) {
  const __m256 scale = _mm256_set1_ps(kFixedScale);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (int k = 0; k < count; k += 2) {
      const std::uint8_t* a = rows[k] + i;
      const std::uint8_t* b = rows[k + 1] + i;
      const __m256i w = _mm256_set1_epi32(static_cast<int>(pairs[k / 2]));
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a0, b0)), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a0, b0)), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a1, b1)), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a1, b1)), w));
    }
    _mm256_storeu_ps(acc + i, _mm256_mul_ps(_mm256_cvtepi32_ps(s0), scale));
    _mm256_storeu_ps(acc + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(s1), scale));
    _mm256_storeu_ps(acc + i + 16, _mm256_mul_ps(_mm256_cvtepi32_ps(s2), scale));
    _mm256_storeu_ps(acc + i + 24, _mm256_mul_ps(_mm256_cvtepi32_ps(s3), scale));
  }
  vertical_tail(rows, q, count, i, n, acc);
}

void vertical_pass_sse2(const std::uint8_t* const* rows, const std::uint32_t* pairs, const std::int16_t* q, int count,
                        std::size_t n, float* acc) {
  const __m128 scale = _mm_set1_ps(kFixedScale);
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
    for (int k = 0; k < count; k += 2) {
      const __m128i w = _mm_set1_epi32(static_cast<int>(pairs[k / 2]));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    _mm_storeu_ps(acc + i, _mm_mul_ps(_mm_cvtepi32_ps(s0), scale));
    _mm_storeu_ps(acc + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(s1), scale));
    _mm_storeu_ps(acc + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(s2), scale));
    _mm_storeu_ps(acc + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(s3), scale));
  }
  vertical_tail(rows, q, count, i, n, acc);
}

using VerticalPass = void (*)(const std::uint8_t* const*, const std::uint32_t*, const std::int16_t*, int, std::size_t,
                              float*);

VerticalPass vertical_pass() {
  static const VerticalPass pass = __builtin_cpu_supports("avx2") ? vertical_pass_avx2 : vertical_pass_sse2;
  return pass;
}

// Splits interleaved RGB floats into three planes (each padded with zeros).
void split_planes(const float* acc, int width, float* r, float* g, float* b) {
  for (int x = 0; x < width; ++x) {
    r[x] = acc[3 * x];
    g[x] = acc[3 * x + 1];
    b[x] = acc[3 * x + 2];
  }
}

typedef float Floats8 __attribute__((vector_size(32)));

// The lanes of a sum added in a fixed order (taken through memory, so that no
// vector crosses a call between differently built code).
inline float lane_sum(const float* v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }

// One output row from the channel planes: for each output pixel, each channel
// sums its taps in kLanes independent lanes, then adds the lanes in a fixed
// order.
__attribute__((target_clones("avx2", "default"))) void horizontal_row(const float* weights, const int* starts, int taps,
                                                                      int width, const float* r, const float* g,
                                                                      const float* b, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const float* w = weights + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps);
    const int s = starts[x];
    Floats8 sr = {}, sg = {}, sb = {};
    for (int k = 0; k < taps; k += kLanes) {
      Floats8 wk, rk, gk, bk;
      std::memcpy(&wk, w + k, sizeof wk);
      std::memcpy(&rk, r + s + k, sizeof rk);
      std::memcpy(&gk, g + s + k, sizeof gk);
      std::memcpy(&bk, b + s + k, sizeof bk);
      sr += wk * rk;
      sg += wk * gk;
      sb += wk * bk;
    }
    float lanes[3][kLanes];
    std::memcpy(lanes[0], &sr, sizeof sr);
    std::memcpy(lanes[1], &sg, sizeof sg);
    std::memcpy(lanes[2], &sb, sizeof sb);
    out[3 * x] = to_byte(lane_sum(lanes[0]));
    out[3 * x + 1] = to_byte(lane_sum(lanes[1]));
    out[3 * x + 2] = to_byte(lane_sum(lanes[2]));
  }
}

// The kernels of one resampling, shared by the threads that run it.
struct Plan {
  const RgbImage& source;
  int width, height;
  bool same_rows, same_columns;
  Kernel ky, kx;
  std::vector<std::int16_t> fixed_y;
};

// Output rows [first, last) of `plan`, each handed to `emit`.
void resample_rows(const Plan& plan, int first, int last,
                   const std::function<void(int y, const std::uint8_t* row)>& emit) {
  const RgbImage& source = plan.source;
  const Kernel& ky = plan.ky;
  const Kernel& kx = plan.kx;
  const int in_w = source.width();
  std::vector<float> acc(source.row_bytes());
  const std::size_t plane_size = static_cast<std::size_t>(in_w) + static_cast<std::size_t>(kx.taps);
  std::vector<float> planes(plan.same_columns ? 0 : plane_size * 3, 0.0f);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(plan.width) * 3);
  const VerticalPass pass = vertical_pass();
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(ky.taps) + 1);
  std::vector<std::uint32_t> pairs(static_cast<std::size_t>(ky.taps) / 2 + 1);

  for (int y = first; y < last; ++y) {
    if (plan.same_rows) {
      const std::uint8_t* row = source.row(y);
      if (plan.same_columns) {
        emit(y, row);
        continue;
      }
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] = static_cast<float>(row[i]);
    } else {
      const auto yi = static_cast<std::size_t>(y);
      const int count = ky.count[yi];
      const std::int16_t* q = &plan.fixed_y[yi * static_cast<std::size_t>(ky.taps)];
      for (int k = 0; k < count; ++k) rows[static_cast<std::size_t>(k)] = source.row(ky.start[yi] + k);
      rows[static_cast<std::size_t>(count)] = rows[static_cast<std::size_t>(count - 1)];
      for (int k = 0; k < count; k += 2) {
        pairs[static_cast<std::size_t>(k / 2)] = weight_pair(q[k], k + 1 < count ? q[k + 1] : std::int16_t{0});
      }
      pass(rows.data(), pairs.data(), q, count, acc.size(), acc.data());
    }
    if (plan.same_columns) {
      for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
    } else {
      float* r = planes.data();
      float* g = r + plane_size;
      float* b = g + plane_size;
      split_planes(acc.data(), in_w, r, g, b);
      horizontal_row(kx.weights.data(), kx.start.data(), kx.taps, plan.width, r, g, b, out.data());
    }
    emit(y, out.data());
  }
}

// Work (source values read per output row, roughly) below which a second
// thread costs more than it saves.
constexpr std::size_t kMinSplitWork = std::size_t{4} << 20;

}  // namespace
}  // namespace tempera::resample

namespace tempera {

void resize_lanczos3_rows(const RgbImage& source, int width, int height,
                          const std::function<void(int y, const std::uint8_t* row)>& emit, int threads) {
  if (source.empty()) throw Error("cannot resize image: it is empty", ErrorCause::invalid_input);
  check_image_size(width, height, "cannot resize image to");
  const bool same_rows = source.height() == height;
  const bool same_columns = source.width() == width;
  resample::Plan plan{
      source,
      width,
      height,
      same_rows,
      same_columns,
      same_rows ? resample::Kernel{} : resample::make_kernel(source.height(), height, 1),
      same_columns ? resample::Kernel{} : resample::make_kernel(source.width(), width, resample::kLanes),
      {}};
  if (!same_rows) plan.fixed_y = resample::fixed_weights(plan.ky);
  if (same_rows && same_columns) threads = 1;
  if (threads <= 0) {
    const std::size_t taps = static_cast<std::size_t>(std::max(plan.ky.taps, 1));
    const std::size_t work = source.row_bytes() * taps * static_cast<std::size_t>(height);
    threads = work >= resample::kMinSplitWork && height >= 2 && std::thread::hardware_concurrency() > 1 ? 2 : 1;
  }
  if (threads < 2 || height < 2) {
    resample::resample_rows(plan, 0, height, emit);
    return;
  }
  // The bottom half on a second thread, the top half on this one.
  const int middle = height / 2;
  std::exception_ptr failure;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        resample::resample_rows(plan, middle, height, emit);
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    resample::resample_rows(plan, 0, height, emit);  // no thread to be had: all on this one
    return;
  }
  try {
    resample::resample_rows(plan, 0, middle, emit);
  } catch (...) {
    helper.join();
    throw;
  }
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

RgbImage resize_lanczos3(const RgbImage& source, int width, int height) {
  if (source.empty()) throw Error("cannot resize image: it is empty", ErrorCause::invalid_input);
  check_image_size(width, height, "cannot resize image to");
  RgbImage result(width, height);
  resize_lanczos3_rows(source, width, height, [&result](int y, const std::uint8_t* row) {
    std::copy(row, row + result.row_bytes(), result.row(y));
  });
  return result;
}

}  // namespace tempera
