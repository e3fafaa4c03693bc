// A run's output taken apart into its lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// The lines of `out`, without their line feeds; a last line without one
// counts too.
std::vector<std::string> lines_of(const std::string& out);

// Every line of `out` parsed as JSON; throws when one is not.
std::vector<nlohmann::json> json_lines(const std::string& out);

// The last line of `out` with its line feed: `out` whole when it holds no
// line feed but its last.
std::string last_line(const std::string& out);

}  // namespace testing_support
