// The front end's text rules as tables: response escaping and reals, Unicode
// trimming and case mapping, port conversion, and the library's model filter
// checked against the Unicode case mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "answer/response.h"
#include "intake/port.h"
#include "tempera/model_filter.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace tp {
namespace frontend_text_test {

// Appends one quoted JSON string literal to an empty buffer, so the result includes both quotes.
std::string json_literal(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(ResponseText, EscapesToPureAscii) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"plain / text", R"("plain / text")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"a\bb\fc\nd\re\tf", R"("a\bb\fc\nd\re\tf")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\u00e9 \u4e2d \u2028 \uffff", R"("caf\u00e9 \u4e2d \u2028 \uffff")"},
      {"\U0001F600\U00010000\U0010FFFF", R"("\ud83d\ude00\ud800\udc00\udbff\udfff")"},
      {"\xff\xc3(", R"("\ufffd\ufffd(")"},          // not UTF-8
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json_literal(c.text), c.expected) << c.expected;
}

// A whole number keeps a ".0" so it still reads as a real, and 1e-3 is written as 0.001, not in
// exponent form.
TEST(ResponseText, RealsAreShortestWithAFraction) {
  struct Case {
    double value;
    std::string expected;
  } cases[] = {{7.0, "7.0"}, {12.346, "12.346"}, {0.0, "0.0"},
               {0.1, "0.1"}, {1e-3, "0.001"},    {123456789.0, "123456789.0"}};
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.expected);
}

// success always comes first. After it come the error or the given members in the order given,
// separated by ", " and ": ", and a line feed ends the line.
TEST(ResponseText, LineHasFixedMemberOrderAndSeparators) {
  EXPECT_EQ(format_response_line(Response::failure("No input on stdin")),
            "{\"success\": false, \"error\": \"No input on stdin\"}\n");
  EXPECT_EQ(format_response_line(Response::ok()), "{\"success\": true}\n");
  EXPECT_EQ(format_response_line(Response::ok({{"models", std::vector<std::string>{}}})),
            "{\"success\": true, \"models\": []}\n");
  EXPECT_EQ(format_response_line(Response::ok({{"models", std::vector<std::string>{"a", "\u00e9"}}})),
            "{\"success\": true, \"models\": [\"a\", \"\\u00e9\"]}\n");
  EXPECT_EQ(format_response_line(Response::ok(
                {{"output_path", std::string("/tmp/x.png")}, {"elapsed", 1.5}, {"file_size", std::int64_t{1234}}})),
            "{\"success\": true, \"output_path\": \"/tmp/x.png\", \"elapsed\": 1.5, \"file_size\": 1234}\n");
}

// Nested objects keep their insertion order (z before a), and the largest uint64 is written in
// full. A Response built directly, without ok or failure, has no success member. NaN is written as
// null.
TEST(ResponseText, NestedValuesKeepTheirOrderAndTheLinesRules) {
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  outputs.push_back({{"path", "caf\u00e9.png"}, {"width", 64}, {"ratio", 0.5}, {"ok", true}, {"none", nullptr}});
  outputs.push_back({{"z", nlohmann::ordered_json::array({1, 7.0, "x"})}, {"a", nlohmann::ordered_json::object()}});
  EXPECT_EQ(format_response_line(
                Response::ok({{"outputs", outputs}, {"big", nlohmann::ordered_json(18446744073709551615u)}})),
            "{\"success\": true, \"outputs\": [{\"path\": \"caf\\u00e9.png\", \"width\": 64, \"ratio\": 0.5, "
            "\"ok\": true, \"none\": null}, {\"z\": [1, 7.0, \"x\"], \"a\": {}}], \"big\": 18446744073709551615}\n");
  EXPECT_EQ(format_response_line(Response{{{"event", std::string("image")}, {"index", std::int64_t{2}}}}),
            "{\"event\": \"image\", \"index\": 2}\n");
  EXPECT_EQ(format_response_line(Response{{{"v", nlohmann::ordered_json(std::nan(""))}}}), "{\"v\": null}\n");
}

// Unicode white space is trimmed at both ends, including NBSP, ideographic space, U+2028, NEL and
// hair space. The byte-order mark and zero-width space are kept. An invalid byte in the middle
// survives the trim.
TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f{}\u00a0\u3000\u2028"), "{}");
  EXPECT_EQ(trim_white_space("\u0085x\u200a"), "x");
  EXPECT_EQ(trim_white_space("\ufeff{}"), "\ufeff{}");  // the byte-order mark is no white space
  EXPECT_EQ(trim_white_space("\u200b{}"), "\u200b{}");  // nor is the zero-width space
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("   "), "");
}

// This is full case mapping. İ lowers to two code points (i and a combining dot), a final sigma
// takes its final form, and ß uppers to SS.
TEST(UnicodeText, DefaultCaseMapping) {
  EXPECT_EQ(lower_case("TEST"), "test");
  EXPECT_EQ(lower_case("Caf\u00c9 \u0130"), "caf\u00e9 i\u0307");
  EXPECT_EQ(lower_case("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(upper_case("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(lower_case(""), "");
}

// Parses the JSON text and returns the port the front end would use for it.
std::int64_t port_of(const std::string& json_value) {
  auto value = nlohmann::json::parse(json_value);
  return port_from_json(&value);
}

// Numbers are cut toward zero (7859.9 gives 7859, -1.5 gives -1, -0.5 gives 0), and booleans give
// 1 and 0. Strings are trimmed of Unicode white space and take a sign and leading zeros, but must
// hold only decimal digits. Any other value falls back to 7859. Out-of-range values saturate at
// the int64 limits. 0, -1 and 70000 pass through here, and the 1-65535 range is checked later.
TEST(PortConversion, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string json;
    std::int64_t port;
  } cases[] = {
      {"7860", 7860},
      {"0", 0},
      {"-1", -1},
      {"70000", 70000},
      {"7859.9", 7859},
      {"-1.5", -1},
      {"-0.5", 0},
      {"7.86e3", 7860},
      {"7860E+0", 7860},
      {"true", 1},
      {"false", 0},
      {"\"7860\"", 7860},
      {"\" 7860 \"", 7860},
      {"\"\\t7860\\n\"", 7860},
      {"\"+7860\"", 7860},
      {"\"-5\"", -5},
      {"\"07860\"", 7860},
      {"\"\\u00a07860\"", 7860},
      {"null", 7859},
      {"\"abc\"", 7859},
      {"\"\"", 7859},
      {"\"7860.5\"", 7859},
      {"\"0x1EB3\"", 7859},
      {"\"1e3\"", 7859},
      {"\"+\"", 7859},
      {"\"+ 7860\"", 7859},
      {"[7860]", 7859},
      {"{}", 7859},
      {"18446744073709551615", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-1e300", kMin},
      {"\"99999999999999999999\"", kMax},
      {"\"-9223372036854775808\"", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(port_of(c.json), c.port) << c.json;
  // A missing value, NaN and infinity fall back to 7859, though a finite -1e300 saturates to the
  // minimum.
  EXPECT_EQ(port_from_json(nullptr), 7859);
  nlohmann::json nan = std::nan(""), inf = HUGE_VAL;
  EXPECT_EQ(port_from_json(&nan), 7859);
  EXPECT_EQ(port_from_json(&inf), 7859);
}

// Keywords are matched in any case, inside longer names. İ lowers to i, so PHİ_x and İLORA are
// dropped. Invalid bytes around SVD do not stop a match, but a zero-width space inside QWEN does.
// The empty name and the duplicate are kept, in order.
TEST(ModelFilter, DropsNamesHoldingAKeywordInAnyCase) {
  using tempera::filter_models;
  std::vector<std::string> files = {"QWEN_Image_Edit.ckpt", "juggernaut_xl.ckpt",   "graphic_novel.ckpt",
                                    "finished_model.ckpt",  "purpose_built.ckpt",   "",
                                    "juggernaut_xl.ckpt",   "Caf\u00e9 Model.CKPT", "ti_le.ckpt",
                                    "SDXL_VAE.ckpt",        "\u0130LORA.ckpt",      "PH\u0130_x.ckpt",
                                    "\xffSVD\xfe.ckpt",     "Q\u200bWEN.ckpt"};
  EXPECT_EQ(filter_models(files), (std::vector<std::string>{"juggernaut_xl.ckpt", "", "juggernaut_xl.ckpt",
                                                            "Caf\u00e9 Model.CKPT", "ti_le.ckpt", "Q\u200bWEN.ckpt"}));
  // Every keyword, written in upper case inside other text, is found.
  for (auto keyword : tempera::kSkipKeywords) {
    EXPECT_TRUE(tempera::is_skipped_model("x_" + upper_case(keyword) + "_x")) << keyword;
  }
}

// Encodes one code point as UTF-8 in 1 to 4 bytes by range. It does not reject surrogates, so its
// callers skip them.
std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The library matches the keywords without a Unicode library: it lower-cases
// ASCII, U+0130 and U+212A and leaves every other character as it is. That
// finds the keywords of the Unicode lower-case form exactly when no other
// character lower-cases into ASCII, which ICU's mapping confirms.
TEST(ModelFilter, OnlyTwoCharactersOutsideAsciiLowerCaseIntoAscii) {
  std::vector<char32_t> into_ascii;
  // Code points are taken in blocks of 4096 and joined with "|", so that each block is lowered in
  // one call. The text between separators in the result is then the lowered form of one code
  // point.
  for (char32_t first = 0x80; first <= 0x10FFFF; first += 0x1000) {
    std::string joined;  // characters apart by "|", which maps to itself
    for (char32_t code = first; code < first + 0x1000 && code <= 0x10FFFF; ++code) {
      if (code >= 0xD800 && code <= 0xDFFF) continue;
      joined += utf8(code) + "|";
    }
    std::string lowered = lower_case(joined);
    std::size_t begin = 0;
    for (char32_t code = first; code < first + 0x1000 && code <= 0x10FFFF; ++code) {
      if (code >= 0xD800 && code <= 0xDFFF) continue;
      std::size_t end = lowered.find('|', begin);
      ASSERT_NE(end, std::string::npos);
      std::string_view piece(lowered.data() + begin, end - begin);
      // A code point counts if any byte of its lowered form is ASCII, so the two-code-point result
      // i plus a combining dot counts through its i.
      if (std::any_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        into_ascii.push_back(code);
      }
      begin = end + 1;
    }
  }
  // Only U+0130 and the Kelvin sign U+212A lower into ASCII, giving i plus a combining dot and k.
  EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
  EXPECT_EQ(lower_case("\u0130\u212A"), "i\u0307k");
}

}  // namespace frontend_text_test
}  // namespace tp
