// Misspelt names: edit distance, the suggestion rule, the error text that
// lists unknown names, and the check of a protocol-2 request's members.
#include "text/name_suggestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answer/failure.h"
#include "intake/request_members.h"

namespace tp {
namespace name_suggestion_test {

TEST(EditDistance, CountsCharacterEditsUpToTheLimit) {
  struct Case {
    std::string a, b;
    std::size_t limit, expected;
  } cases[] = {
      {"steps", "steps", 2, 0},
      {"step", "steps", 2, 1},
      {"stpes", "steps", 2, 2},  // a transposition is two edits
      {"", "abc", 5, 3},
      {"kitten", "sitting", 5, 3},
      {"kitten", "sitting", 2, 3},  // beyond the limit: limit + 1
      {"kitten", "sitting", 0, 1},
      {"n\u00e9e", "nee", 2, 1},              // characters, not bytes
      {"\U0001F600x", "x", 2, 1},             // one character of four bytes
      {"a\xff", "a\xfe", 2, 1},               // bytes outside UTF-8 count one each
      {"\xc3", "\u00e9", 2, 1},               // a lone lead byte is no character
      {std::string(100000, 'a'), "a", 2, 3},  // refused by length at once
      {std::string(1000, 'a'), std::string(1001, 'a'), 2, 1},
      {std::string(1000, 'a'), std::string(1000, 'b'), 2, 3},
      {"abcdef", "ghijkl", 1000, 6},  // a limit beyond every distance
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b, c.limit), c.expected) << c.a.substr(0, 20) << " / " << c.b.substr(0, 20);
    EXPECT_EQ(edit_distance(c.b, c.a, c.limit), c.expected) << "swapped: " << c.a.substr(0, 20);
  }
}

// The whole table, no band: the reference for ASCII texts.
std::size_t full_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::vector<std::size_t> next(b.size() + 1);
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      next[j] = std::min({row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), row[j] + 1, next[j - 1] + 1});
    }
    row = next;
  }
  return row[b.size()];
}

TEST(EditDistance, BandedAgreesWithTheWholeTable) {
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "ab",
                                          "ba",
                                          "abc",
                                          "steps",
                                          "stpes",
                                          "seed",
                                          "start_width",
                                          "start_height",
                                          "tea_cache",
                                          "tea_cache_end",
                                          "causal_inference",
                                          "causal_inference_pad",
                                          "xxxxabcxxxx",
                                          "abcxxxxxxxabc"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      for (std::size_t limit : {0, 1, 2, 3, 5, 30}) {
        EXPECT_EQ(edit_distance(a, b, limit), std::min(full_distance(a, b), limit + 1))
            << a << " / " << b << " " << limit;
      }
    }
  }
}

TEST(SuggestName, NearestWithinTwoEditsOrEqualButForCase) {
  const std::vector<std::string_view> members(request_member_names().begin(), request_member_names().end());
  struct Case {
    std::string name;
    std::vector<std::string_view> known;  // empty: the request members
    std::optional<std::string_view> expected;
  } cases[] = {
      {"promt", {}, "prompt"},
      {"Prompt", {}, "prompt"},
      {"PROMPT", {}, "prompt"},  // six edits, but equal but for letter case
      {"negativeprompt", {}, "negative_prompt"},
      {"output-path", {}, "output_path"},
      {"timeouts", {}, "timeout"},
      {"hort", {}, "host"},  // one edit from "host" and from "port": the first listed
      {"pot", {}, "port"},   // one edit beats two ("op")
      {"xp", {}, "op"},
      {"prot", {}, "port"},  // two edits from "port" and from "prompt": the first listed
      {"colour", {}, std::nullopt},
      {"reference", {}, std::nullopt},  // a prefix, but far more than two edits
      {"", {}, "op"},                   // two insertions
      {"config\u00e9\u00e9\u00e9", {}, std::nullopt},
      {"\u017ftep", {"step"}, "step"},  // long s upper-cases to S
      {"AB", {"Ax", "ab"}, "ab"},       // a letter-case match beats a nearer name
      {"ab", {"xb", "ay"}, "xb"},       // a tie: the first known name
      {"ab", {"ay", "xb"}, "ay"},
      {"abcd", {"abxy", "abcdxy"}, "abxy"},
      {"abcd", {"wxyz"}, std::nullopt},
      {std::string(5000, 'p'), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto suggestion = suggest_name(c.name, c.known.empty() ? members : c.known);
    EXPECT_EQ(suggestion, c.expected) << c.name.substr(0, 20);
  }
}

TEST(UnknownNamesMessage, NamesEveryUnknownWithItsSuggestion) {
  std::vector<UnknownName> one = {{"step", "steps"}};
  EXPECT_EQ(unknown_names_message("config key", one), R"(Unknown config key "step" (did you mean "steps"?))");
  std::vector<UnknownName> several = {{"a\"b", std::nullopt}, {"step", "steps"}, {"\u00e9", std::nullopt}};
  EXPECT_EQ(unknown_names_message("request member", several),
            "Unknown request members \"a\\\"b\", \"step\" (did you mean \"steps\"?), \"\u00e9\"");
  std::vector<UnknownName> long_name = {{std::string(5000, 'x'), std::nullopt}};
  EXPECT_LT(unknown_names_message("config key", long_name).size(), 300u);
}

std::string member_failure(const char* request) {
  try {
    check_request_members(nlohmann::json::parse(request));
  } catch (const IntakeFailure& e) {
    return e.what();
  }
  return "";
}

TEST(RequestMembers, RefusesEveryUnknownMember) {
  struct Case {
    const char* request;
    std::string message;  // "" when accepted
  } cases[] = {
      {"{}", ""},
      {R"({"op": "generate", "host": "h", "port": 1, "protocol": 2, "timeout": 3, "progress": true, "prompt": "p",
           "negative_prompt": "n", "config": {"x": 1}, "reference_image_path": "r", "output_path": "o"})",
       ""},
      {R"({"op": "generate", "promt": "a cat"})", R"(Unknown request member "promt" (did you mean "prompt"?))"},
      {R"({"OP": "test", "Config": {}, "verbose": true})",
       R"(Unknown request members "Config" (did you mean "config"?), "OP" (did you mean "op"?), "verbose")"},
      {R"({"op": "test", "": 1})", R"(Unknown request member "" (did you mean "op"?))"},
      {R"({"op": "test", "\u00fcberall": 1})", "Unknown request member \"\u00fcberall\""},
  };
  for (const auto& c : cases) EXPECT_EQ(member_failure(c.request), c.message) << c.request;
}

}  // namespace name_suggestion_test
}  // namespace tp
