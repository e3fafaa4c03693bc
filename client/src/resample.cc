// Separable Lanczos-3: the vertical pass first, over whole interleaved rows,
// then the horizontal pass on the channel planes of each row. Each output
// value is a fixed sequence of float operations (no contraction, no reordering
// by vector width), so vectorised and plain builds agree bit for bit.
#include "tempera/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "tempera/error.h"

namespace tempera {

namespace {

constexpr double kLobes = 3.0;
// Horizontal taps are evaluated in groups of this many independent sums.
constexpr int kLanes = 8;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kLobes || x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Contributions of the input samples to each output sample along one axis.
struct Kernel {
  std::vector<int> start;  // first input index of each output
  std::vector<int> count;  // number of inputs used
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

// acc[i] = sum over taps of weight * row[i], the taps in order. Blocks of 32
// values are summed in registers (as vectors of 8, element by element), so
// the accumulator row is written once instead of once per tap.
typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

// Eight bytes as floats (the compiler turns this into a widening load). A
// macro, so that no vector crosses a call between differently built code.
#define TP_LOAD8(p) \
  __builtin_convertvector((Ints8{(p)[0], (p)[1], (p)[2], (p)[3], (p)[4], (p)[5], (p)[6], (p)[7]}), Floats8)

__attribute__((target_clones("avx2", "default"))) void vertical_pass(const std::uint8_t* const* rows, int count,
                                                                      std::size_t n, const float* weights,
                                                                      float* acc) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const std::uint8_t* r = rows[0] + i;
    const float w0 = weights[0];
    Floats8 a0 = w0 * TP_LOAD8(r), a1 = w0 * TP_LOAD8(r + 8), a2 = w0 * TP_LOAD8(r + 16), a3 = w0 * TP_LOAD8(r + 24);
    for (int k = 1; k < count; ++k) {
      r = rows[k] + i;
      const float w = weights[k];
      a0 += w * TP_LOAD8(r);
      a1 += w * TP_LOAD8(r + 8);
      a2 += w * TP_LOAD8(r + 16);
      a3 += w * TP_LOAD8(r + 24);
    }
    std::memcpy(acc + i, &a0, sizeof a0);
    std::memcpy(acc + i + 8, &a1, sizeof a1);
    std::memcpy(acc + i + 16, &a2, sizeof a2);
    std::memcpy(acc + i + 24, &a3, sizeof a3);
  }
  for (; i < n; ++i) {
    float v = weights[0] * static_cast<float>(rows[0][i]);
    for (int k = 1; k < count; ++k) v += weights[k] * static_cast<float>(rows[k][i]);
    acc[i] = v;
  }
}

// Splits interleaved RGB floats into three planes (each padded with zeros).
void split_planes(const float* acc, int width, float* r, float* g, float* b) {
  for (int x = 0; x < width; ++x) {
    r[x] = acc[3 * x];
    g[x] = acc[3 * x + 1];
    b[x] = acc[3 * x + 2];
  }
}

__attribute__((target_clones("avx2", "default"))) float dot_taps(const float* __restrict w, const float* __restrict p, int taps) {
  float lane[kLanes] = {};
  for (int k = 0; k < taps; k += kLanes) {
    for (int j = 0; j < kLanes; ++j) lane[j] += w[k + j] * p[k + j];
  }
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace

void resize_lanczos3_rows(const RgbImage& source, int width, int height,
                          const std::function<void(int y, const std::uint8_t* row)>& emit) {
  if (source.empty()) throw Error("cannot resize image: it is empty");
  check_image_size(width, height, "cannot resize image to");
  const int in_w = source.width();
  const int in_h = source.height();
  const bool same_rows = in_h == height;
  const bool same_columns = in_w == width;

  const Kernel ky = same_rows ? Kernel{} : make_kernel(in_h, height, 1);
  const Kernel kx = same_columns ? Kernel{} : make_kernel(in_w, width, kLanes);

  std::vector<float> acc(source.row_bytes());
  const std::size_t plane_size = static_cast<std::size_t>(in_w) + static_cast<std::size_t>(kx.taps);
  std::vector<float> planes(same_columns ? 0 : plane_size * 3, 0.0f);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 3);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(std::max(ky.taps, 1)));

  for (int y = 0; y < height; ++y) {
    if (same_rows) {
      const std::uint8_t* row = source.row(y);
      if (same_columns) {
        emit(y, row);
        continue;
      }
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] = static_cast<float>(row[i]);
    } else {
      const auto yi = static_cast<std::size_t>(y);
      const int count = ky.count[yi];
      for (int k = 0; k < count; ++k) rows[static_cast<std::size_t>(k)] = source.row(ky.start[yi] + k);
      vertical_pass(rows.data(), count, acc.size(), &ky.weights[yi * static_cast<std::size_t>(ky.taps)],
                    acc.data());
    }
    if (same_columns) {
      for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
    } else {
      float* r = planes.data();
      float* g = r + plane_size;
      float* b = g + plane_size;
      split_planes(acc.data(), in_w, r, g, b);
      for (int x = 0; x < width; ++x) {
        const auto xi = static_cast<std::size_t>(x);
        const float* w = &kx.weights[xi * static_cast<std::size_t>(kx.taps)];
        const int s = kx.start[xi];
        out[3 * xi] = to_byte(dot_taps(w, r + s, kx.taps));
        out[3 * xi + 1] = to_byte(dot_taps(w, g + s, kx.taps));
        out[3 * xi + 2] = to_byte(dot_taps(w, b + s, kx.taps));
      }
    }
    emit(y, out.data());
  }
}

RgbImage resize_lanczos3(const RgbImage& source, int width, int height) {
  if (source.empty()) throw Error("cannot resize image: it is empty");
  check_image_size(width, height, "cannot resize image to");
  RgbImage result(width, height);
  resize_lanczos3_rows(source, width, height, [&result](int y, const std::uint8_t* row) {
    std::copy(row, row + result.row_bytes(), result.row(y));
  });
  return result;
}

}  // namespace tempera
