#include "support/output_lines.h"

namespace testing_support {

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> parsed;
  for (const std::string& line : lines_of(out)) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

std::string last_line(const std::string& out) {
  std::size_t start = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

}  // namespace testing_support
