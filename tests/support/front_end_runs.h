// The whole front end run in this process, as the program runs it, on a
// request given as text: its input through a pipe, its output gathered in a
// memory file, its clients trusting the test CA.
#pragma once

#include <string>

#include "front_end.h"
#include "support/run_result.h"

namespace testing_support {

// A setup whose clients dial the request's host and port and trust the test
// CA (certificates.h), with temporary outputs in `temp_dir` (empty: the
// system's).
tp::FrontEndSetup trusting_setup(const std::string& temp_dir = {});

// Runs the front end with `input` arriving through a pipe, fed by a thread
// of its own (so that any length fits) and closed once written. With
// `out_fd` set, the run writes there instead of into the memory file. The
// result's status is what run_front_end returned.
RunResult run_front_end_on(const std::string& input, const tp::FrontEndSetup& setup = trusting_setup(),
                           int out_fd = -1);

// Runs the front end on `in_fd` as it is.
RunResult run_front_end_on_fd(int in_fd, const tp::FrontEndSetup& setup = trusting_setup(), int out_fd = -1);

}  // namespace testing_support
