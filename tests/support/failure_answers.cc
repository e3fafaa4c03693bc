#include "support/failure_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace testing_support {

std::string failure_line(const std::string& error, const std::string& code, const std::string& field) {
  auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); };
  std::string line = "{\"success\": false, \"error\": " + quoted(error);
  if (!code.empty()) line += ", \"code\": " + quoted(code);
  if (!field.empty()) line += ", \"field\": " + quoted(field);
  return line + "}\n";
}

void expect_failure(const RunResult& result, const std::string& prefix) {
  EXPECT_TRUE(result.out.starts_with("{\"success\": false, \"error\": \"" + prefix)) << result.out;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace testing_support
