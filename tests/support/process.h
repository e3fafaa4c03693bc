// Running a program as a child process with given standard input, capturing
// its output, exit status and what it left unread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when ended by a signal or timed out
  bool timed_out = false;
  std::string unread_input;  // what remained in the standard-input pipe
};

struct ProcessOptions {
  std::vector<std::string> args;
  std::optional<std::map<std::string, std::string>> env;  // inherit when unset; the sanitizers'
                                                          // *_OPTIONS are passed on either way
  std::filesystem::path cwd;                              // inherit when empty
  double timeout_seconds = 30;
};

// Writes `input` into a pipe on the child's standard input and closes the
// writing end, then collects standard output and error until the child exits.
ProcessResult run_process(const std::filesystem::path& program, const std::string& input,
                          const ProcessOptions& options = {});

}  // namespace testing_support
