// The "config" mapping under protocol 2's rules (the eight further keys,
// LoRA entries, unknown keys and names), and the settings table behind it as
// the self-description shows it: every key round-trips through the mapping,
// integer ranges agree with the encoder, names with the schema.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config_generated.h"
#include "settings/named_codes.h"
#include "settings/settings_description.h"
#include "settings/settings_mapping.h"
#include "settings/settings_table.h"
#include "support/config_fields.h"
#include "support/thrown_messages.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"

namespace tp {
namespace strict_settings_test {

using Json = nlohmann::json;
using testing_support::fields_of;

// Both helpers run the same mapping and flatten its result with fields_of, so a whole config can
// be compared in one EXPECT_EQ; strict passes protocol 2's rules, while lenient takes the
// mapping's default rules, which these tests treat as protocol 1.
Json strict(const Json& config) { return fields_of(_build_generation_config(config, ConfigRules::protocol_2)); }
Json lenient(const Json& config) { return fields_of(_build_generation_config(config)); }

// The message of the SettingsError that the strict mapping throws, or "".
std::string strict_failure(const Json& config) {
  return testing_support::thrown_message<SettingsError>(
             [&] { _build_generation_config(config, ConfigRules::protocol_2); })
      .value_or("");
}

// Builds a LoRA entry in the form fields_of records it. The defaults, weight 1.0 and mode 0, are
// what an entry naming only its file maps to, so {"file": "a.ckpt"} is expected as lora("a.ckpt").
// Mode 0 is also what the name "all" maps to in the cases below.
Json lora(const char* file, double weight = 1.0, std::int64_t mode = 0) {
  return {{"file", file}, {"weight", weight}, {"mode", mode}};
}

TEST(StrictSettings, AbsentKeysTakeTheSameDefaultsAsProtocolOne) {
  // These empty forms of a config, and the empty object, must all give protocol 1's defaults. A
  // non-empty non-object such as "abc" is rejected instead, as a case in Failures shows.
  for (const char* config : {"{}", "null", "false", "\"\"", "[]"}) {
    EXPECT_EQ(strict(Json::parse(config)), lenient(Json::object())) << config;
  }
}

TEST(StrictSettings, AcceptedValues) {
  struct Case {
    const char* config;
    // Only the fields expected to differ from the all-default strict record. A bare {} here is a
    // null Json, which means the config must map to exactly the defaults.
    Json changes;
  } cases[] = {
      // Protocol 2's own keys, converted as protocol 1 converts its own.
      {R"({"batch_size": 4, "batch_count": "3", "num_frames": 2.9, "causal_inference_pad": true})",
       {{"batch_size", 4}, {"batch_count", 3}, {"num_frames", 2}, {"causal_inference_pad", 1}}},
      {R"({"batch_size": 99999999999, "num_frames": -5})",  // ranges are left to the encoder
       {{"batch_size", 99999999999}, {"num_frames", -5}}},
      {R"({"refiner_start": "0.25"})", {{"refiner_start", 0.25}}},
      {R"({"refiner_start": false})", {{"refiner_start", 0.0}}},
      {R"({"preserve_original_after_inpaint": 0})", {{"preserve_original_after_inpaint", false}}},
      {R"({"preserve_original_after_inpaint": null})", {{"preserve_original_after_inpaint", false}}},
      {R"({"preserve_original_after_inpaint": "false"})", {}},
      {R"({"face_restoration": "restore.ckpt"})", {{"face_restoration", "restore.ckpt"}}},
      {R"({"face_restoration": null, "model": false})", {}},
      // Protocol 1's keys and names read as before.
      {R"({"steps": "30", "cfg_scale": 4.5, "sampler": "euler a", "seed_mode": "Torch CPU"})",
       {{"steps", 30}, {"guidance_scale", 4.5}, {"sampler", 1}, {"seed_mode", 1}}},
      {R"({"guidance_scale": 2, "cfg_scale": "not consulted"})", {{"guidance_scale", 2.0}}},
      {R"({"sampler": 42, "seed_mode": -3.5})", {{"sampler", 42}, {"seed_mode", -3}}},  // numbers stay unchecked
      // LoRA entries.
      {R"({"loras": [{"file": "a.ckpt"}]})", {{"loras", {lora("a.ckpt")}}}},
      {R"({"loras": [{"file": "a", "weight": 0.5, "mode": "Base"}, {"file": "b", "weight": "2", "mode": "REFINER"},
                     {"file": "c", "weight": true, "mode": "all"}]})",
       {{"loras", {lora("a", 0.5, 1), lora("b", 2.0, 2), lora("c", 1.0, 0)}}}},
      {R"({"loras": [{"file": "a", "mode": 2}, {"file": "b", "mode": 7}, {"file": "c", "mode": 1.9},
                     {"file": "d", "mode": false}, {"file": " ", "weight": -1e300}]})",
       {{"loras", {lora("a", 1.0, 2), lora("b", 1.0, 7), lora("c", 1.0, 1), lora("d"), lora(" ", -1e300)}}}},
  };
  // Each case patches the default record with its changes and compares the whole result, so a key
  // that lands in a wrong field also fails. In the first case, batch_size is 4 and batch_count is
  // 3, read from the text "3". num_frames is 2, from 2.9 with the fraction dropped, and
  // causal_inference_pad is 1, from true. In a later case, seed_mode -3.5 likewise becomes -3.
  for (const auto& c : cases) {
    Json expected = strict(Json::object());
    // update needs an object argument, so the null of a case without changes is skipped instead of
    // being passed to it.
    if (!c.changes.is_null()) expected.update(c.changes);
    EXPECT_EQ(strict(Json::parse(c.config)), expected) << c.config;
  }
  // An empty or false-like "loras" value gives an empty list instead of failing. By contrast, 5, a
  // text, or an object with members fails in the Failures test.
  for (const char* none : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    EXPECT_EQ(strict(Json{{"loras", Json::parse(none)}})["loras"], Json::array()) << none;
  }
}

// The cases fix the reporting order. Unknown keys are collected before any value is converted, so
// {"steps": null, "stpes": 1} reports only the key. Several unknown keys share one message in key
// order; nlohmann::json keeps keys sorted, so "CFG_SCALE" precedes "Steps". A suggestion appears
// only where a near key exists, so "widht" gets none. Unknown members of LoRA entries count as
// keys under "loras[i].", while a non-object entry such as 5 is left to conversion. Conversion
// failures then report the first bad key in table order: sharpness before num_frames, batch_size
// before loras.
TEST(StrictSettings, Failures) {
  struct Case {
    Json config;
    std::string message;
  } cases[] = {
      // Unknown keys come first, all of them in one message.
      {{{"step", 30}}, R"(Unknown config key "step" (did you mean "steps"?))"},
      {{{"steps", nullptr}, {"stpes", 1}}, R"(Unknown config key "stpes" (did you mean "steps"?))"},
      {{{"Steps", 1}, {"widht", 2}, {"CFG_SCALE", 3}},
       R"(Unknown config keys "CFG_SCALE" (did you mean "cfg_scale"?), "Steps" (did you mean "steps"?), "widht")"},
      {Json::parse(R"({"lora": [], "loras": [{"file": "a", "wieght": 1, "Mode": 1}, 5, {"file": "b", "scale": 1}]})"),
       R"(Unknown config keys "lora" (did you mean "loras"?), "loras[0].Mode" (did you mean "loras[0].mode"?), )"
       R"("loras[0].wieght" (did you mean "loras[0].weight"?), "loras[2].scale")"},
      // Names that are no names, with the nearest ones.
      {{{"sampler", "euler ancestral"}},
       R"(config "sampler": unknown sampler name "euler ancestral" (nearest: "EULER_A_SUBSTEP", "EULER_A_AYS", "EULER_A"))"},
      {{{"sampler", ""}}, R"(config "sampler": unknown sampler name "" (nearest: "LCM", "TCD", "DDIM"))"},
      {{{"sampler", "EulerA"}},
       R"(config "sampler": unknown sampler name "EulerA" (nearest: "EULER_A", "PLMS", "UNIPC"))"},
      {{{"seed_mode", "torch"}},
       R"(config "seed_mode": unknown seed mode name "torch" (nearest: "TORCH_CPU", "LEGACY", "NVIDIA_GPU"))"},
      {{{"loras", {{{"file", "a"}, {"mode", "both"}}}}},
       R"(config "loras[0].mode": unknown LoRA mode name "both" (nearest: "BASE", "ALL", "REFINER"))"},
      // LoRA lists and entries.
      {{{"loras", 5}}, R"("config.loras" must be an array of LoRA entries, got 5)"},
      {{{"loras", "a.ckpt"}}, R"("config.loras" must be an array of LoRA entries, got "a.ckpt")"},
      {Json::parse(R"({"loras": {"file": "a"}})"),
       R"("config.loras" must be an array of LoRA entries, got {"file":"a"})"},
      {Json::parse(R"({"loras": [5]})"), R"("config.loras[0]" must be a LoRA entry (an object with a "file"), got 5)"},
      {Json::parse(R"({"loras": [{"file": "a"}, {}]})"),
       R"("config.loras[1].file" is missing (the LoRA file name, a text))"},
      {Json::parse(R"({"loras": [{"file": ""}]})"),
       R"("config.loras[0].file" is missing (the LoRA file name, a text))"},
      {Json::parse(R"({"loras": [{"file": null, "weight": 2}]})"),
       R"("config.loras[0].file" is missing (the LoRA file name, a text))"},
      {Json::parse(R"({"loras": [{"file": 5}]})"),
       R"("config.loras[0].file" must be a LoRA file name (a text), got 5)"},
      {Json::parse(R"({"loras": [{"file": "a", "weight": null}]})"),
       R"("config.loras[0].weight" must be a real number, got null)"},
      {Json::parse(R"({"loras": [{"file": "a", "weight": "heavy", "mode": null}]})"),
       R"("config.loras[0].weight" must be a real number, got "heavy")"},
      {Json::parse(R"({"loras": [{"file": "a", "mode": null}]})"),
       R"("config.loras[0].mode" must be an integer, got null)"},
      {Json::parse(R"({"loras": [{"file": "a", "mode": 1e300}]})"),
       R"("config.loras[0].mode" must be an integer within the signed 64-bit range, got 1e+300)"},
      // Protocol 2's own keys fail as protocol 1's keys do, after them in table order.
      {{{"batch_size", "four"}}, R"("config.batch_size" must be an integer, got "four")"},
      {{{"refiner_start", nullptr}}, R"("config.refiner_start" must be a real number, got null)"},
      {{{"face_restoration", 1}}, R"("config.face_restoration" must be a model file name (a text), got 1)"},
      {{{"num_frames", nullptr}, {"sharpness", nullptr}}, R"("config.sharpness" must be a real number, got null)"},
      {{{"loras", 5}, {"batch_size", nullptr}}, R"("config.batch_size" must be an integer, got null)"},
      // Failures that protocol 1 words otherwise take the one grammar of wrong values.
      {"abc", R"("config" must be an object, got "abc")"},
      {{{"steps", nullptr}}, R"("config.steps" must be an integer, got null)"},
      {{{"model", 5}}, R"("config.model" must be a model file name (a text), got 5)"},
  };
  // A case that throws nothing yields "" from strict_failure and so fails against its expected
  // message; the dumped config labels the failing case.
  for (const auto& c : cases) EXPECT_EQ(strict_failure(c.config), c.message) << c.config.dump();
}

TEST(StrictSettings, UnknownKeysHaveTheirOwnErrorType) {
  EXPECT_THROW(_build_generation_config(Json{{"step", 1}}, ConfigRules::protocol_2), UnknownConfigKeys);
  EXPECT_NO_THROW(_build_generation_config(Json{{"step", 1}}));  // protocol 1 ignores the key
  // The catch order matters. The UnknownConfigKeys clause comes first, so a conversion failure
  // thrown as that type fails the test instead of being accepted by the broader SettingsError
  // clause.
  try {
    _build_generation_config(Json{{"steps", "x"}}, ConfigRules::protocol_2);
    FAIL() << "no failure";
  } catch (const UnknownConfigKeys&) {
    FAIL() << "a conversion failure is no unknown key";
  } catch (const SettingsError&) {
  }
}

// Parsed once per process into nlohmann::json, which keeps object keys sorted rather than in
// written order. This copy serves lookups by name, while tests of member order read
// settings_description() itself.
const Json& description() {
  static const Json d = Json::parse(settings_description().dump());
  return d;
}

TEST(SettingsDescription, ListsEveryKeyWithTypeDefaultAndRange) {
  auto d = settings_description();
  std::vector<std::string> members;
  for (const auto& item : d.items()) members.push_back(item.key());
  // lora_modes after seed_modes is not alphabetical, so this also shows that the returned
  // description keeps its members in written order.
  EXPECT_EQ(members, (std::vector<std::string>{"config", "samplers", "seed_modes", "lora_modes"}));

  std::vector<std::string> keys;
  for (const auto& entry : d["config"]) keys.push_back(entry["key"]);
  // This is the table order, which also decides which conversion failure the strict mapping
  // reports first. cfg_scale has its own entry although it fills the guidance_scale field.
  EXPECT_EQ(keys, (std::vector<std::string>{"model",
                                            "refiner_model",
                                            "start_width",
                                            "start_height",
                                            "seed",
                                            "steps",
                                            "guidance_scale",
                                            "cfg_scale",
                                            "strength",
                                            "shift",
                                            "sampler",
                                            "seed_mode",
                                            "tea_cache",
                                            "tea_cache_threshold",
                                            "tea_cache_start",
                                            "tea_cache_end",
                                            "tea_cache_max_skip_steps",
                                            "cfg_zero_star",
                                            "causal_inference_enabled",
                                            "causal_inference",
                                            "resolution_dependent_shift",
                                            "mask_blur",
                                            "sharpness",
                                            "batch_size",
                                            "batch_count",
                                            "num_frames",
                                            "refiner_start",
                                            "preserve_original_after_inpaint",
                                            "causal_inference_pad",
                                            "face_restoration",
                                            "loras",
                                            "hires_fix",
                                            "hires_fix_start_width",
                                            "hires_fix_start_height",
                                            "hires_fix_strength",
                                            "upscaler",
                                            "image_guidance_scale",
                                            "clip_skip",
                                            "clip_weight",
                                            "negative_prompt_for_image_prior",
                                            "image_prior_steps",
                                            "original_image_height",
                                            "original_image_width",
                                            "crop_top",
                                            "crop_left",
                                            "target_image_height",
                                            "target_image_width",
                                            "aesthetic_score",
                                            "negative_aesthetic_score",
                                            "zero_negative_prompt",
                                            "negative_original_image_height",
                                            "negative_original_image_width",
                                            "fps_id",
                                            "motion_bucket_id",
                                            "cond_aug",
                                            "start_frame_cfg",
                                            "mask_blur_outset",
                                            "stage_2_steps",
                                            "stage_2_cfg",
                                            "stage_2_shift",
                                            "tiled_decoding",
                                            "decoding_tile_width",
                                            "decoding_tile_height",
                                            "decoding_tile_overlap",
                                            "stochastic_sampling_gamma",
                                            "tiled_diffusion",
                                            "diffusion_tile_width",
                                            "diffusion_tile_height",
                                            "diffusion_tile_overlap",
                                            "upscaler_scale_factor",
                                            "t5_text_encoder",
                                            "separate_clip_l",
                                            "clip_l_text",
                                            "separate_open_clip_g",
                                            "open_clip_g_text",
                                            "speed_up_with_guidance_embed",
                                            "guidance_embed",
                                            "separate_t5",
                                            "t5_text",
                                            "cfg_zero_init_steps"}));

  // Member order and value forms as written: reals stay reals.
  auto entry = [&](std::string_view key) {
    // Dumps the first entry with this key, or gives "" when none has it, so a key dropped from the
    // table fails the comparison instead of throwing.
    for (const auto& e : d["config"]) {
      if (e["key"] == key) return e.dump();
    }
    return std::string();
  };
  // Integer ranges are the wire field's width: 0 to 4294967295 is unsigned 32-bit, 0 to 65535 is
  // unsigned 16-bit, and tea_cache_end's range is signed 32-bit. IntegerRangesAreTheEncodersRanges
  // checks each range against the encoder.
  EXPECT_EQ(entry("steps"), R"({"key":"steps","type":"integer","default":20,"min":0,"max":4294967295})");
  EXPECT_EQ(entry("start_width"),
            R"({"key":"start_width","type":"integer","default":16,"min":0,"max":65535,"unit":"64 pixels"})");
  EXPECT_EQ(
      entry("tea_cache_end"),
      R"({"key":"tea_cache_end","type":"integer","default":-1,"min":-2147483648,"max":2147483647,"unit":"step"})");
  EXPECT_EQ(entry("guidance_scale"), R"({"key":"guidance_scale","type":"number","default":7.0})");
  EXPECT_EQ(entry("cfg_scale"), R"({"key":"cfg_scale","type":"number","default":7.0})");
  // Named types give their default by name; the round-trip test turns that name into the code the
  // record holds.
  EXPECT_EQ(entry("sampler"), R"({"key":"sampler","type":"sampler","default":"DDIM_TRAILING"})");
  EXPECT_EQ(entry("seed_mode"), R"({"key":"seed_mode","type":"seed_mode","default":"SCALE_ALIKE"})");
  EXPECT_EQ(entry("model"), R"({"key":"model","type":"text","default":""})");
  EXPECT_EQ(entry("tea_cache"), R"({"key":"tea_cache","type":"boolean","default":false})");
  EXPECT_EQ(entry("num_frames"),
            R"({"key":"num_frames","type":"integer","default":0,"min":0,"max":4294967295,"unit":"frames"})");
  EXPECT_EQ(entry("refiner_start"), R"({"key":"refiner_start","type":"number","default":0.7})");
  EXPECT_EQ(entry("preserve_original_after_inpaint"),
            R"({"key":"preserve_original_after_inpaint","type":"boolean","default":true})");
  // The entry list describes the members of one LoRA entry; mode's default "ALL" is the name
  // behind the code 0 that lora() fills in.
  EXPECT_EQ(entry("loras"), R"({"key":"loras","type":"loras","default":[],"entry":[)"
                            R"({"name":"file","type":"text","required":true},)"
                            R"({"name":"weight","type":"number","default":1.0},)"
                            R"({"name":"mode","type":"lora_mode","default":"ALL"}]})");

  // The rest of the schema: its wire field's range and default.
  EXPECT_EQ(entry("hires_fix"), R"({"key":"hires_fix","type":"boolean","default":false})");
  EXPECT_EQ(entry("hires_fix_start_width"),
            R"({"key":"hires_fix_start_width","type":"integer","default":0,"min":0,"max":65535,"unit":"64 pixels"})");
  EXPECT_EQ(entry("upscaler"), R"({"key":"upscaler","type":"text","default":""})");
  EXPECT_EQ(entry("upscaler_scale_factor"),
            R"({"key":"upscaler_scale_factor","type":"integer","default":0,"min":0,"max":255})");
  EXPECT_EQ(entry("cond_aug"), R"({"key":"cond_aug","type":"number","default":0.02})");
  EXPECT_EQ(entry("crop_top"), R"({"key":"crop_top","type":"integer","default":0,"min":-2147483648,"max":2147483647})");
  EXPECT_EQ(entry("t5_text_encoder"), R"({"key":"t5_text_encoder","type":"boolean","default":true})");

  // The default sampler DDIM_TRAILING sits at index 16 of 19, so the default record holds sampler
  // 16 and other_value picks index 17.
  EXPECT_EQ(d["samplers"].size(), 19u);
  EXPECT_EQ(d["samplers"].front(), "DPMPP2M_KARRAS");
  EXPECT_EQ(d["samplers"][16], "DDIM_TRAILING");
  // By position, LEGACY is 0, TORCH_CPU is 1, SCALE_ALIKE is 2 and NVIDIA_GPU is 3, which matches
  // "Torch CPU" giving seed_mode 1 in AcceptedValues.
  EXPECT_EQ(d["seed_modes"].dump(), R"(["LEGACY","TORCH_CPU","SCALE_ALIKE","NVIDIA_GPU"])");
}

// A value of the key's type other than `entry`'s default, and the form the
// record holds it in.
std::pair<Json, Json> other_value(const Json& entry) {
  const Json& fallback = entry["default"];
  const std::string type = entry["type"];
  // Integers step one past the default, so steps 20 becomes 21. Reals add 0.5 and booleans flip.
  // Each is held in the record as given.
  if (type == "integer") return {fallback.get<std::int64_t>() + 1, fallback.get<std::int64_t>() + 1};
  if (type == "number") return {fallback.get<double>() + 0.5, fallback.get<double>() + 0.5};
  if (type == "boolean") return {!fallback.get<bool>(), !fallback.get<bool>()};
  if (type == "text") return {"other.ckpt", "other.ckpt"};
  // A LoRA list whose single entry names only its file; the record fills in weight 1.0 and mode 0.
  if (type == "loras") return {Json::array({{{"file", "x.ckpt"}}}), Json::array({lora("x.ckpt")})};
  // Any other type is a name list: sampler reads samplers, and every other type reads seed_modes.
  const Json& names = description()[type == "sampler" ? "samplers" : "seed_modes"];
  std::size_t code = 0;
  while (names[code] != fallback) ++code;
  // Takes the next name after the default, wrapping at the end: SCALE_ALIKE at 2 becomes
  // NVIDIA_GPU at 3, and a default in the last place would become index 0.
  code = (code + 1) % names.size();
  // The name is what the config sends; the position is what the record holds as its code.
  return {names[code], code};
}

TEST(SettingsDescription, EveryKeyRoundTripsThroughTheMapping) {
  // The all-default strict record, which every single-key expectation below starts from.
  const Json base = strict(Json::object());
  std::vector<std::string> only_protocol_2;
  for (const Json& entry : description()["config"]) {
    const std::string key = entry["key"];
    // cfg_scale fills the guidance_scale field, since fields_of has no cfg_scale member.
    const std::string field = key == "cfg_scale" ? "guidance_scale" : key;
    // The described default is what an absent key gives.
    Json fallback = entry["default"];
    if (entry["type"] == "sampler" || entry["type"] == "seed_mode") {  // by name: its code
      const Json& names = description()[entry["type"] == "sampler" ? "samplers" : "seed_modes"];
      // The name's position in the list is its code, so DDIM_TRAILING gives 16.
      fallback = std::find(names.begin(), names.end(), entry["default"]) - names.begin();
    }
    // A key sent only when given is unset when absent, and the server reads
    // the described default.
    const bool given_only = !base.contains(field);
    if (!given_only) {
      EXPECT_EQ(base[field], fallback) << key;
    }

    // Another value lands in the key's field and nowhere else.
    auto [value, stored] = other_value(entry);
    Json expected = base;
    expected[field] = stored;
    // Sending only this key must change only its own field, so two keys filling one field, or one
    // key touching two fields, show up here.
    EXPECT_EQ(strict(Json{{key, value}}), expected) << key;
    if (given_only) {  // protocol 1 reads none of them
      EXPECT_EQ(lenient(Json{{key, value}}), base) << key;
    } else if (lenient(Json{{key, value}}) == base) {
      only_protocol_2.push_back(key);
    } else {
      EXPECT_EQ(lenient(Json{{key, value}}), expected) << key;
    }
  }
  // The always-present fields that protocol 1 ignores are exactly these eight, in table order.
  EXPECT_EQ(only_protocol_2, (std::vector<std::string>{"batch_size", "batch_count", "num_frames", "refiner_start",
                                                       "preserve_original_after_inpaint", "causal_inference_pad",
                                                       "face_restoration", "loras"}));
}

TEST(SettingsDescription, IntegerRangesAreTheEncodersRanges) {
  // For each integer key, the described bounds must encode and one past the maximum must throw
  // ConfigRangeError, so the description and the encoder agree on every range.
  for (const Json& entry : description()["config"]) {
    if (entry["type"] != "integer") continue;
    const std::string key = entry["key"];
    // Bounds are read as int64, so max + 1 for an unsigned 32-bit field, 4294967296, is still
    // representable and reaches the encoder.
    const auto min = entry["min"].get<std::int64_t>(), max = entry["max"].get<std::int64_t>();
    auto encode = [&](std::int64_t value) {
      // With tea_cache on, the encoder also stores (and tests) its values.
      tempera::build_config_flatbuffer(
          _build_generation_config(Json{{key, value}, {"tea_cache", true}}, ConfigRules::protocol_2));
    };
    EXPECT_NO_THROW(encode(min)) << key;
    EXPECT_NO_THROW(encode(max)) << key;
    EXPECT_THROW(encode(max + 1), tempera::ConfigRangeError) << key;
    if (key != "num_frames") {  // a count of frames at or below zero is sent as none
      EXPECT_THROW(encode(min - 1), tempera::ConfigRangeError) << key;
    }
  }
}

// Library names against the schema's: the schema writes them in CamelCase,
// and its seed modes end in "Compatible" where the library's do not.
std::string schema_form(std::string_view name) {
  std::string form;
  for (char c : name) {
    // Uppercases the name and drops underscores, so "EULER_A" and a CamelCase "EulerA" both give
    // "EULERA". The unsigned char cast keeps std::toupper defined for bytes above 127.
    if (c != '_') form += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return form;
}

template <typename Enum, std::size_t N>
void expect_same_names(std::span<const NamedCode> names, const Enum (&values)[N], const char* (*name_of)(Enum)) {
  // ASSERT_EQ returns from this helper on a count mismatch, so the loop never indexes past either
  // list.
  ASSERT_EQ(names.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    // Each library entry's code must equal the schema's enum value at the same position.
    EXPECT_EQ(names[i].code, static_cast<std::int64_t>(values[i]));
    std::string schema = schema_form(name_of(values[i]));
    // Strips the suffix in its normalized form, so a schema name ending in "Compatible" compares
    // equal to a library name without it.
    if (schema.ends_with("COMPATIBLE")) schema.resize(schema.size() - std::string_view("COMPATIBLE").size());
    EXPECT_EQ(schema_form(names[i].name), schema) << names[i].name;
  }
}

TEST(NamedCodes, NamesMatchTheSchema) {
  // Checks the three library tables against the schema's enum value arrays and name functions.
  expect_same_names(sampler_names(), EnumValuesSamplerType(), &EnumNameSamplerType);
  expect_same_names(seed_mode_names(), EnumValuesSeedMode(), &EnumNameSeedMode);
  expect_same_names(lora_mode_names(), EnumValuesLoRAMode(), &EnumNameLoRAMode);
}

}  // namespace strict_settings_test
}  // namespace tp
