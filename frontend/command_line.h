// The program's command line. It knows two arguments, each alone: --help
// (a short usage) and --version. Any other command line is ignored, as the
// program has always ignored its arguments, and the request is read from
// standard input as usual.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace tp {

// The usage that --help prints: what to write on standard input, the
// operations, where the trust file goes (`trust_file`, or beside the
// program when that is empty) and where the rest is documented.
std::string usage_text(const std::string& trust_file);

// "tp_grpc_client <version>" and a line feed.
std::string version_text();

// When the arguments are exactly "--help" or exactly "--version", writes the
// usage or the version to `out_fd` and returns the exit status: 0 when it
// was written in full, else 1 after one "tp_grpc_client error: ..." line on
// `err`. Reads no input. For any other arguments writes nothing and returns
// std::nullopt: the run goes on as without them.
std::optional<int> answer_command_line(int argc, const char* const* argv, int out_fd, std::ostream& err);

}  // namespace tp
