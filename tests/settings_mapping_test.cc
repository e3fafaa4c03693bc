// The "config" object of a "generate" request mapped onto GenerationConfig:
// defaults, conversions by JSON type, the text number grammars, names of
// samplers and seed modes, and the failures with their messages.
#include "settings/settings_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/config_fields.h"
#include "support/thrown_messages.h"

namespace tp {
namespace settings_mapping_test {

using Json = nlohmann::json;
using testing_support::fields_of;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// The front end's defaults for protocol 1's keys, the record's for the others.
const Json kDefaults = {
    {"model", ""},
    {"refiner_model", ""},
    {"start_width", 16},
    {"start_height", 16},
    {"seed", 0},
    {"steps", 20},
    {"guidance_scale", 7.0},
    {"strength", 1.0},
    {"shift", 1.0},
    {"sampler", 16},
    {"seed_mode", 2},
    {"num_frames", 0},
    {"batch_count", 1},
    {"batch_size", 1},
    {"refiner_start", 0.7},
    {"preserve_original_after_inpaint", true},
    {"tea_cache", false},
    {"tea_cache_threshold", 0.15},
    {"tea_cache_start", 2},
    {"tea_cache_end", -1},
    {"tea_cache_max_skip_steps", 3},
    {"causal_inference_enabled", false},
    {"causal_inference", 3},
    {"causal_inference_pad", 0},
    {"face_restoration", ""},
    {"loras", Json::array()},
    {"cfg_zero_star", false},
    {"resolution_dependent_shift", false},
    {"mask_blur", 1.5},
    {"sharpness", 0.0},
};

// The mapped record field by field, so that a case can state the fields it
// changes and have all others compared against their defaults.
Json mapped(const Json& config) { return fields_of(_build_generation_config(config)); }

// The message of the SettingsError that mapping `config` throws, or "" when
// it returns.
std::string failure_of(const Json& config) {
  return testing_support::thrown_message<SettingsError>([&] { _build_generation_config(config); }).value_or("");
}

TEST(SettingsMapping, EmptyOrFalsyConfigGivesTheFrontEndDefaults) {
  for (const char* config : {"{}", "null", "false", "0", "0.0", "\"\"", "[]"}) {
    EXPECT_EQ(mapped(Json::parse(config)), kDefaults) << config;
  }
}

TEST(SettingsMapping, AcceptedValues) {
  struct Case {
    const char* config;
    Json changes;
  } cases[] = {
      // Guidance: "guidance_scale" whenever present, "cfg_scale" otherwise.
      {R"({"cfg_scale": 4.5})", {{"guidance_scale", 4.5}}},
      {R"({"cfg_scale": 4.5, "guidance_scale": 2.5})", {{"guidance_scale", 2.5}}},
      {R"({"guidance_scale": 2.5, "cfg_scale": "not consulted"})", {{"guidance_scale", 2.5}}},
      {R"({"guidance_scale": false, "cfg_scale": 4.5})", {{"guidance_scale", 0.0}}},
      // Integers by JSON type.
      {R"({"steps": 30.7, "seed": -0.9, "tea_cache_end": -1.5})", {{"steps", 30}, {"seed", 0}, {"tea_cache_end", -1}}},
      {R"({"steps": true, "seed": false, "start_width": 1e18})",
       {{"steps", 1}, {"seed", 0}, {"start_width", 1000000000000000000}}},
      {R"({"seed": 9223372036854775807, "steps": -9223372036854775808})", {{"seed", kMax}, {"steps", kMin}}},
      {R"({"seed": -9.2233720368547748e18, "steps": -9223372036854775808.0})",
       {{"seed", -9223372036854774784}, {"steps", kMin}}},
      {R"({"seed": 4294967296, "start_width": 70000, "causal_inference": -5})",  // no range is enforced
       {{"seed", 4294967296}, {"start_width", 70000}, {"causal_inference", -5}}},
      // Reals by JSON type.
      {R"({"strength": 0, "shift": 3, "sharpness": true, "mask_blur": false})",
       {{"strength", 0.0}, {"shift", 3.0}, {"sharpness", 1.0}, {"mask_blur", 0.0}}},
      {R"({"tea_cache_threshold": 18446744073709551615})", {{"tea_cache_threshold", 18446744073709551615.0}}},
      // Flags: false-y values are false, everything else true.
      {R"({"tea_cache": "false", "cfg_zero_star": "0", "causal_inference_enabled": [0],
           "resolution_dependent_shift": {"a": 0}})",
       {{"tea_cache", true},
        {"cfg_zero_star", true},
        {"causal_inference_enabled", true},
        {"resolution_dependent_shift", true}}},
      {R"({"tea_cache": 0, "cfg_zero_star": null, "causal_inference_enabled": "",
           "resolution_dependent_shift": []})",
       {}},
      {R"({"tea_cache": {}, "cfg_zero_star": 0.0, "causal_inference_enabled": -0.5})",
       {{"causal_inference_enabled", true}}},
      // Models: a text unchanged, a false-y value no model.
      {R"({"model": "mod\u00e8le \ud83d\ude00.ckpt", "refiner_model": " r.ckpt "})",
       {{"model", "mod\u00e8le \U0001F600.ckpt"}, {"refiner_model", " r.ckpt "}}},
      {R"({"model": null, "refiner_model": false})", {}},
      {R"({"model": 0, "refiner_model": []})", {}},
      {R"({"model": "", "refiner_model": {}})", {}},
      // Keys outside the table, or differing in letter case, are ignored.
      {R"({"num_frames": 33, "loras": [{"file": "x.ckpt"}], "batch_size": 4, "batch_count": 3,
           "refiner_start": 0.2, "preserve_original_after_inpaint": false, "causal_inference_pad": 7,
           "face_restoration": "f.ckpt", "Steps": 99, "SEED": 5, "Model": "m.ckpt", "Guidance_Scale": null,
           "CFG_SCALE": 3, "hires_fix": true})",
       {}},
  };
  for (const auto& c : cases) {
    Json expected = kDefaults;
    if (!c.changes.is_null()) expected.update(c.changes);  // {} in the table is null
    EXPECT_EQ(mapped(Json::parse(c.config)), expected) << c.config;
  }
}

TEST(SettingsMapping, SamplerAndSeedModeNamesAndNumbers) {
  struct Case {
    Json value;
    std::int64_t sampler;
    std::int64_t seed_mode;  // of the same value given as "seed_mode"
  } cases[] = {
      {"euler a trailing", 10, 2},
      {"Euler A", 1, 2},
      {"ddim trailing", 16, 2},
      {"dpmpp2m karras", 0, 2},
      {"dpmpp 2m karras", 16, 2},  // the blank becomes an underscore the name lacks
      {"DPMPP_SDE_TRAILING", 11, 2},
      {"unipc_AYS", 18, 2},
      {"un\u0131pc", 5, 2},             // dotless i upper-cases to I
      {"dpmpp \u017fde karras", 4, 2},  // long s upper-cases to S
      {"euler-a", 16, 2},
      {"euler\ta", 16, 2},
      {" euler a", 16, 2},
      {"euler  a", 16, 2},
      {"EulerA", 16, 2},
      {"5", 16, 2},
      {"", 16, 2},
      {"torch cpu", 16, 1},
      {"Nvidia GPU", 16, 3},
      {"legacy", 16, 0},
      {"scale_alike", 16, 2},
      {"torch cpu compatible", 16, 2},
      {"TorchCpuCompatible", 16, 2},
      {std::string(200, 'a'), 16, 2},
      // Any other value takes the integer conversion, unchecked against the names.
      {5, 5, 5},
      {5.9, 5, 5},
      {-0.5, 0, 0},
      {true, 1, 1},
      {false, 0, 0},
      {42, 42, 42},
      {-200, -200, -200},
  };
  for (const auto& c : cases) {
    auto sampler = _build_generation_config(Json{{"sampler", c.value}});
    EXPECT_EQ(sampler.sampler, c.sampler) << c.value;
    EXPECT_EQ(sampler.seed_mode, 2) << c.value;
    EXPECT_EQ(_build_generation_config(Json{{"seed_mode", c.value}}).seed_mode, c.seed_mode) << c.value;
  }
}

// Each text both as an integer ("steps") and as a real ("shift"); nullopt
// where the conversion refuses it.
TEST(SettingsMapping, TextNumberForms) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
  } cases[] = {
      {"30", 30, 30.0},
      {" 2 ", 2, 2.0},
      {"+3", 3, 3.0},
      {"-0", 0, -0.0},
      {"007", 7, 7.0},
      {"\t\n7\u00a0\u3000", 7, 7.0},  // Unicode white space around
      {"-9223372036854775808", kMin, -9223372036854775808.0},
      {"1e5", std::nullopt, 100000.0},
      {"30.5", std::nullopt, 30.5},
      {"-1.5e3", std::nullopt, -1500.0},
      {".5", std::nullopt, 0.5},
      {"5.", std::nullopt, 5.0},
      {"1E+2", std::nullopt, 100.0},
      {"2.5e-1", std::nullopt, 0.25},
      {"-inf", std::nullopt, -kInf},
      {"Infinity", std::nullopt, kInf},
      {"+INF", std::nullopt, kInf},
      {"1e400", std::nullopt, kInf},  // beyond double: an infinity or zero of its sign
      {"-1e-400", std::nullopt, -0.0},
      {"1e-310", std::nullopt, 1e-310},
      {"0e99999999999999999999", std::nullopt, 0.0},
      {"0x10", std::nullopt, std::nullopt},
      {"0x1p3", std::nullopt, std::nullopt},
      {"nan(1)", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"+ 3", std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt},
      {"--3", std::nullopt, std::nullopt},
      {"12px", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
      {"1.5f", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"e5", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"1e+", std::nullopt, std::nullopt},
      {"1.2.3", std::nullopt, std::nullopt},
      {"infinit", std::nullopt, std::nullopt},
      {"in f", std::nullopt, std::nullopt},
      {"\u0663", std::nullopt, std::nullopt},   // ARABIC-INDIC DIGIT THREE
      {"\uff13", std::nullopt, std::nullopt},   // FULLWIDTH DIGIT THREE
      {"\u200b3", std::nullopt, std::nullopt},  // zero-width space is no white space
      {"3\u00b2", std::nullopt, std::nullopt},  // superscript two
  };
  for (const auto& c : cases) {
    std::string steps = failure_of(Json{{"steps", c.text}});
    if (c.integer) {
      EXPECT_EQ(steps, "") << c.text;
      if (steps.empty()) {
        EXPECT_EQ(_build_generation_config(Json{{"steps", c.text}}).steps, *c.integer) << c.text;
      }
    } else {
      EXPECT_EQ(steps, "config \"steps\": cannot convert " + Json(c.text).dump() + " to an integer") << c.text;
    }
    std::string shift = failure_of(Json{{"shift", c.text}});
    if (c.real) {
      EXPECT_EQ(shift, "") << c.text;
      if (!shift.empty()) continue;
      double value = _build_generation_config(Json{{"shift", c.text}}).shift;
      EXPECT_EQ(value, *c.real) << c.text;
      EXPECT_EQ(std::signbit(value), std::signbit(*c.real)) << c.text;
    } else {
      EXPECT_EQ(shift, "config \"shift\": cannot convert " + Json(c.text).dump() + " to a real number") << c.text;
    }
  }
  for (const char* nan : {"nan", "NaN", "-nan", " NAN "}) {
    EXPECT_TRUE(std::isnan(_build_generation_config(Json{{"mask_blur", nan}}).mask_blur)) << nan;
  }
}

TEST(SettingsMapping, Failures) {
  struct Case {
    const char* config;
    std::string message;  // a fragment of the message
  } cases[] = {
      {R"({"steps": null})", "config \"steps\": cannot convert null to an integer"},
      {R"({"steps": [30]})", "config \"steps\": cannot convert [30] to an integer"},
      {R"({"steps": {"v": 30}})", "config \"steps\": cannot convert {\"v\":30} to an integer"},
      {R"({"guidance_scale": null, "cfg_scale": 4.5})", "config \"guidance_scale\": cannot convert null to a real"},
      {R"({"cfg_scale": null})", "config \"cfg_scale\": cannot convert null to a real number"},
      {R"({"mask_blur": [1.5]})", "config \"mask_blur\": cannot convert [1.5] to a real number"},
      {R"({"tea_cache_threshold": {}})", "config \"tea_cache_threshold\": cannot convert {} to a real number"},
      {R"({"sampler": null})", "config \"sampler\": cannot convert null to an integer"},
      {R"({"seed_mode": {"x": 1}})", "config \"seed_mode\": cannot convert {\"x\":1} to an integer"},
      // Whole numbers that no signed 64-bit integer holds.
      {R"({"seed": 1e300})", "config \"seed\": cannot convert 1e+300 to an integer: outside the signed 64-bit range"},
      {R"({"seed": -1e300})", "cannot convert -1e+300 to an integer: outside the signed 64-bit range"},
      {R"({"seed": 9223372036854775808})",
       "cannot convert 9223372036854775808 to an integer: outside the signed 64-bit range"},
      {R"({"seed": 18446744073709551615})",
       "cannot convert 18446744073709551615 to an integer: outside the signed 64-bit range"},
      {R"({"sampler": 18446744073709551621})",  // 2^64 + 5, read as a real
       "config \"sampler\": cannot convert 1.8446744073709552e+19 to an integer: outside the signed 64-bit range"},
      {R"({"steps": 9.3e18})", "cannot convert 9.3e+18 to an integer: outside the signed 64-bit range"},
      {R"({"steps": 9223372036854775808.0})",  // 2^63, the first real beyond the range
       "cannot convert 9.223372036854776e+18 to an integer: outside the signed 64-bit range"},
      {R"({"seed": "99999999999999999999"})",
       "cannot convert \"99999999999999999999\" to an integer: outside the signed 64-bit range"},
      {R"({"seed": "-9223372036854775809"})",
       "cannot convert \"-9223372036854775809\" to an integer: outside the signed 64-bit range"},
      {R"({"seed": " 9223372036854775808 "})", "outside the signed 64-bit range"},
      // Models that are neither text nor false-y.
      {R"({"model": 5})", "config \"model\": expected a model file name (a text), got 5"},
      {R"({"refiner_model": true})", "config \"refiner_model\": expected a model file name (a text), got true"},
      {R"({"model": ["a.ckpt"]})", "config \"model\": expected a model file name (a text), got [\"a.ckpt\"]"},
      // A config that is neither false-y nor an object.
      {R"("abc")", "config must be an object, got \"abc\""},
      {"5", "config must be an object, got 5"},
      {"true", "config must be an object, got true"},
      {"[1]", "config must be an object, got [1]"},
      {"[{}]", "config must be an object, got an array of 1 element"},
      // The first failure in field order is the one reported.
      {R"({"sharpness": null, "steps": null, "start_width": "x", "model": "m"})",
       "config \"start_width\": cannot convert \"x\" to an integer"},
      {R"({"mask_blur": null, "refiner_model": 1})", "config \"refiner_model\""},
      {R"({"seed_mode": null, "sampler": null})", "config \"sampler\""},
      {R"({"causal_inference": null, "tea_cache_threshold": "x", "strength": "y"})", "config \"strength\""},
  };
  for (const auto& c : cases) {
    std::string message = failure_of(Json::parse(c.config));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.config << "\n  got: " << message;
  }
}

// Values that JSON text cannot hold, and values too large to show whole.
TEST(SettingsMapping, NonFiniteAndLargeValuesInMessages) {
  EXPECT_EQ(failure_of(Json{{"steps", std::nan("")}}), "config \"steps\": cannot convert nan to an integer");
  EXPECT_EQ(failure_of(Json{{"sampler", -kInf}}), "config \"sampler\": cannot convert -inf to an integer");
  EXPECT_TRUE(std::isinf(_build_generation_config(Json{{"strength", kInf}}).strength));

  std::string long_text = "12345678" + std::string(1000, 'x');
  std::string message = failure_of(Json{{"seed", long_text}});
  EXPECT_NE(message.find("cannot convert \"12345678xxx"), std::string::npos) << message;
  EXPECT_LT(message.size(), 200u) << message;

  Json nested = Json::parse(R"({"seed": [[1], [2], {"a": [3]}]})");
  EXPECT_EQ(failure_of(nested), "config \"seed\": cannot convert an array of 3 elements to an integer");
}

}  // namespace settings_mapping_test
}  // namespace tp
