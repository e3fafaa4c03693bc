// Arbitrary settings records, in range or not, into build_config_flatbuffer:
// either a buffer that the FlatBuffers verifier accepts and that reads back
// the given values, or ConfigRangeError naming the first field, in write
// order, whose value does not fit. Anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "config_generated.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"

namespace {

using tempera::GenerationConfig;

// FLT_MAX is 2^128 − 2^104, so this is FLT_MAX plus half its ulp. A double at or above it in
// magnitude rounds to infinity when narrowed to float, and one below it rounds to at most FLT_MAX.
constexpr double kFloatOverflow = 0x1p128 - 0x1p103;

// Picks a source with the first consumed value: a small range around zero, a boundary value, or
// (cases 2 and 3) any 64-bit value. The boundary values sit on each side of the int8, uint16,
// int32 and uint32 limits, plus 0, -1 and both int64 extremes.
std::int64_t any_integer(FuzzedDataProvider& in) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kEdges[] = {
      kMin,  -2147483649LL, -2147483648LL, -129,         -128,         -1,           0,   1, 127, 128,
      65535, 65536,         2147483647,    2147483648LL, 4294967295LL, 4294967296LL, kMax};
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<std::int64_t>(-300, 300);
    case 1:
      return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
    default:
      return in.ConsumeIntegral<std::int64_t>();
  }
}

// Picks a source: a modest range, a boundary value, a raw 64-bit pattern (which can be any NaN
// payload, subnormal or infinity), or any double the provider makes.
double any_real(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return in.ConsumeFloatingPointInRange<double>(-100.0, 100.0);
    case 1: {
      constexpr double kInf = std::numeric_limits<double>::infinity();
      constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
      static constexpr double kEdges[] = {0.0,  -0.0,  0.6,     0.7,  1.0,   FLT_MAX, 3.4028235e38, kFloatOverflow,
                                          1e39, -1e39, DBL_MAX, kInf, -kInf, kNaN,    FLT_MIN,      1e-50};
      double v = kEdges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
      // An optional one-ulp step up or down moves a boundary just across or just short of a limit.
      // For example, kFloatOverflow itself misfits, but one step down fits and reads back as
      // FLT_MAX. Stepping from an infinity gives ±DBL_MAX.
      return in.ConsumeBool() ? std::nextafter(v, in.ConsumeBool() ? DBL_MAX : -DBL_MAX) : v;
    }
    case 2: {
      std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    default:
      return in.ConsumeFloatingPoint<double>();
  }
}

// The oracle: which values fit, and what a reader gets for them.
template <typename T>
bool fits(std::int64_t v) {
  // std::in_range compares the signed value against T's limits without conversion, so -1 does not
  // fit uint32 and 4294967296 does not.
  return std::in_range<T>(v);
}
// NaN and the infinities count as fitting because float holds them too. A finite value fits only
// below the rounding threshold, so 3.4028235e38, though above FLT_MAX, fits.
bool fits_float(double v) { return !std::isfinite(v) || std::fabs(v) < kFloatOverflow; }
float as_float(double v) {
  // A finite value between FLT_MAX and the threshold is expected to read back as ±FLT_MAX, keeping
  // its sign.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return std::signbit(v) ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(v);
}

// The first field, in the order the encoder writes, whose value does not fit.
std::optional<std::string> first_misfit(const GenerationConfig& g) {
  // The LoRAs come first because that is the write order this oracle follows, and within each LoRA
  // the weight is checked before the mode.
  for (std::size_t i = 0; i < g.loras.size(); ++i) {
    std::string lora = "Loras[" + std::to_string(i) + "].";
    if (!fits_float(g.loras[i].weight)) return lora + "Weight";
    if (!fits<std::int8_t>(g.loras[i].mode)) return lora + "Mode";
  }
  // The checks are listed in write order. NumFrames is only checked when positive, since zero or
  // less reads back as the default. The TeaCache fields are only checked when tea_cache is set,
  // since otherwise defaults are read back instead.
  const std::pair<const char*, bool> checks[] = {
      {"StartWidth", fits<std::uint16_t>(g.start_width)},
      {"StartHeight", fits<std::uint16_t>(g.start_height)},
      {"Seed", fits<std::uint32_t>(g.seed)},
      {"Steps", fits<std::uint32_t>(g.steps)},
      {"GuidanceScale", fits_float(g.guidance_scale)},
      {"Strength", fits_float(g.strength)},
      {"Sampler", fits<std::int8_t>(g.sampler)},
      {"BatchCount", fits<std::uint32_t>(g.batch_count)},
      {"BatchSize", fits<std::uint32_t>(g.batch_size)},
      {"RefinerStart", fits_float(g.refiner_start)},
      {"SeedMode", fits<std::int8_t>(g.seed_mode)},
      {"NumFrames", g.num_frames <= 0 || fits<std::uint32_t>(g.num_frames)},
      {"Shift", fits_float(g.shift)},
      {"MaskBlur", fits_float(g.mask_blur)},
      {"Sharpness", fits_float(g.sharpness)},
      {"TeaCacheThreshold", !g.tea_cache || fits_float(g.tea_cache_threshold)},
      {"TeaCacheStart", !g.tea_cache || fits<std::int32_t>(g.tea_cache_start)},
      {"TeaCacheEnd", !g.tea_cache || fits<std::int32_t>(g.tea_cache_end)},
      {"TeaCacheMaxSkipSteps", !g.tea_cache || fits<std::int32_t>(g.tea_cache_max_skip_steps)},
      {"CausalInference", fits<std::int32_t>(g.causal_inference)},
      {"CausalInferencePad", fits<std::int32_t>(g.causal_inference_pad)},
  };
  // The first failing entry in list order wins, matching the one field the error is expected to
  // name.
  for (const auto& [field, ok] : checks) {
    if (!ok) return field;
  }
  return std::nullopt;
}

// Aborting makes libFuzzer report a crash and keep the input.
void expect(bool ok) {
  if (!ok) abort();
}
void expect_float(float got, double given) {
  float want = as_float(given);
  // NaN never equals itself, so two NaNs are compared with isnan; the payload is not compared.
  expect((std::isnan(got) && std::isnan(want)) || got == want);
}
void expect_text(const flatbuffers::String* got, const std::string& given) {
  // An empty text is expected to be left out of the buffer, not written as an empty string.
  if (given.empty()) {
    expect(got == nullptr);
  } else {
    expect(got != nullptr && got->str() == given);
  }
}

void check_reads_back(const std::string& bytes, const GenerationConfig& g) {
  // Generated accessors do no bounds checks, so the buffer must pass the verifier before any field
  // is read.
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  expect(VerifyGenerationConfigurationBuffer(verifier));
  const GenerationConfiguration& c = *GetGenerationConfiguration(bytes.data());
  expect_text(c.model(), g.model);
  expect_text(c.refiner_model(), g.refiner_model);
  expect_text(c.face_restoration(), g.face_restoration);
  expect(c.start_width() == g.start_width && c.start_height() == g.start_height);
  expect(c.seed() == g.seed && c.steps() == g.steps);
  expect_float(c.guidance_scale(), g.guidance_scale);
  expect_float(c.strength(), g.strength);
  expect_float(c.shift(), g.shift);
  expect(c.sampler() == g.sampler && c.seed_mode() == g.seed_mode);
  // A num_frames of zero or less is expected to read back as 14.
  expect(c.num_frames() == (g.num_frames > 0 ? g.num_frames : 14));
  expect(c.batch_count() == g.batch_count && c.batch_size() == g.batch_size);
  expect_float(c.refiner_start(), g.refiner_start);
  expect(c.preserve_original_after_inpaint() == g.preserve_original_after_inpaint);
  expect(c.tea_cache() == g.tea_cache);
  if (g.tea_cache) {
    expect_float(c.tea_cache_threshold(), g.tea_cache_threshold);
    expect(c.tea_cache_start() == g.tea_cache_start && c.tea_cache_end() == g.tea_cache_end);
    expect(c.tea_cache_max_skip_steps() == g.tea_cache_max_skip_steps);
  } else {
    // With tea_cache off, the given values are ignored and the defaults 0.06, 5, −1 and 3 read
    // back.
    expect(c.tea_cache_threshold() == 0.06f && c.tea_cache_start() == 5 && c.tea_cache_end() == -1);
    expect(c.tea_cache_max_skip_steps() == 3);
  }
  expect(c.causal_inference_enabled() == g.causal_inference_enabled);
  expect(c.causal_inference() == g.causal_inference && c.causal_inference_pad() == g.causal_inference_pad);
  expect(c.cfg_zero_star() == g.cfg_zero_star && c.resolution_dependent_shift() == g.resolution_dependent_shift);
  expect_float(c.mask_blur(), g.mask_blur);
  expect_float(c.sharpness(), g.sharpness);
  // An empty LoRA list is expected to be left out as a vector, not written as an empty one.
  if (g.loras.empty()) {
    expect(c.loras() == nullptr);
  } else {
    expect(c.loras() != nullptr && c.loras()->size() == g.loras.size());
    for (flatbuffers::uoffset_t i = 0; i < c.loras()->size(); ++i) {
      const LoRA* l = c.loras()->Get(i);
      expect(l->file() != nullptr && l->file()->str() == g.loras[i].file);
      expect_float(l->weight(), g.loras[i].weight);
      expect(l->mode() == g.loras[i].mode);
    }
  }
  // Slots 23 and 24 are never written: their vtable entries are 0 or past
  // the vtable's end.
  const auto* table = reinterpret_cast<const std::uint8_t*>(&c);
  // The table's first soffset is subtracted to reach its vtable, whose first voffset is the
  // vtable's size in bytes.
  const std::uint8_t* vtable = table - flatbuffers::ReadScalar<flatbuffers::soffset_t>(table);
  auto vtable_size = flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable);
  // Each field's vtable entry sits at byte 4 + 2 × slot, so slot 23 is at 50 and slot 24 at 52; an
  // entry at or past the vtable's size, or holding 0, means the field is absent.
  for (flatbuffers::voffset_t entry : {50, 52}) {
    expect(entry >= vtable_size || flatbuffers::ReadScalar<flatbuffers::voffset_t>(vtable + entry) == 0);
  }
}

}  // namespace

// Each field is filled from the input in a fixed order, so the same bytes always build the same
// record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  GenerationConfig g;
  g.model = in.ConsumeRandomLengthString(40);
  g.refiner_model = in.ConsumeRandomLengthString(40);
  g.start_width = any_integer(in);
  g.start_height = any_integer(in);
  g.seed = any_integer(in);
  g.steps = any_integer(in);
  g.guidance_scale = any_real(in);
  g.strength = any_real(in);
  g.shift = any_real(in);
  g.sampler = any_integer(in);
  g.seed_mode = any_integer(in);
  g.num_frames = any_integer(in);
  g.batch_count = any_integer(in);
  g.batch_size = any_integer(in);
  g.refiner_start = any_real(in);
  g.preserve_original_after_inpaint = in.ConsumeBool();
  g.tea_cache = in.ConsumeBool();
  g.tea_cache_threshold = any_real(in);
  g.tea_cache_start = any_integer(in);
  g.tea_cache_end = any_integer(in);
  g.tea_cache_max_skip_steps = any_integer(in);
  g.causal_inference_enabled = in.ConsumeBool();
  g.causal_inference = any_integer(in);
  g.causal_inference_pad = any_integer(in);
  g.face_restoration = in.ConsumeRandomLengthString(40);
  // Between zero and four LoRAs are built.
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    std::string file = in.ConsumeRandomLengthString(40);
    // The weight is consumed into its own variable because argument evaluation order is
    // unspecified; this keeps weight before mode in the byte stream.
    double weight = any_real(in);
    g.loras.emplace_back(std::move(file), weight, any_integer(in));
  }
  g.cfg_zero_star = in.ConsumeBool();
  g.resolution_dependent_shift = in.ConsumeBool();
  g.mask_blur = any_real(in);
  g.sharpness = any_real(in);

  // The oracle's verdict is taken before encoding, so the encoder's outcome can be checked against
  // it.
  std::optional<std::string> misfit = first_misfit(g);
  std::string bytes;
  try {
    bytes = tempera::build_config_flatbuffer(g);
  } catch (const tempera::ConfigRangeError& e) {
    expect(misfit.has_value());
    // The message must name the same field as the oracle, as "field Name:", for example "field
    // Loras[2].Mode:".
    expect(std::string(e.what()).find("field " + *misfit + ":") != std::string::npos);
    return 0;
  }
  // Success is only allowed when every value fits, and then each field must read back as given.
  expect(!misfit.has_value());
  check_reads_back(bytes, g);
  return 0;
}
