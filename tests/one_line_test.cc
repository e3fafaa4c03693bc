// one_line: text from outside kept to one line of a log.
#include "tempera_internal/one_line.h"

#include <gtest/gtest.h>

namespace one_line_test {

TEST(OneLine, EscapesControlsAndReplacesBrokenUtf8) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1b[31m\x1f\x7f", "\\u0001\\u001b[31m\\u001f\\u007f"},
      {"\u0080\u0085\u009f", "\\u0080\\u0085\\u009f"},  // C1
      {"back\\slash \\n \"quoted\"", "back\\slash \\n \"quoted\""},
      {"caf\u00e9 \u2014 \U0001F600 \u00a0\u2028", "caf\u00e9 \u2014 \U0001F600 \u00a0\u2028"},
      {"bad \xff\xfe end", "bad \ufffd\ufffd end"},
      {"cut \xe2\x80", "cut \ufffd\ufffd"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \ufffd\ufffd, surrogate \ufffd\ufffd\ufffd"},
      {"x\n{\"success\": true}", "x\\n{\"success\": true}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tempera::one_line(c.text), c.expected) << c.expected;
}

}  // namespace one_line_test
