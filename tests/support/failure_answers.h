// The failure answer: the one JSON line a failed request ends with, and the
// check that a run gave it and nothing else.
#pragma once

#include <string>

#include "support/run_result.h"

namespace testing_support {

// The failure line for `error`, as the program writes it (non-ASCII escaped);
// with a `code` (protocol 2), "code" and, when `field` is not empty, "field"
// follow.
std::string failure_line(const std::string& error, const std::string& code = {}, const std::string& field = {});

// Expects `result` to be one failure line whose error starts with `prefix`,
// with nothing on the error stream and exit status 1.
void expect_failure(const RunResult& result, const std::string& prefix);

}  // namespace testing_support
