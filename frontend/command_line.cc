/*
 * Answers --help and --version and builds their texts. The usage is built at run time from the op
 * table and from a default Envelope, so the listed ops, their examples and the default host and
 * port follow those sources. answer_command_line decides whether the arguments are one of the two
 * flags. It then writes the text once through a LineWriter and turns the write's outcome into an
 * exit status.
 */
#include "command_line.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "intake/request.h"
#include "line_writer.h"
#include "ops/op_table.h"
#include "tempera/tempera_client.h"
#include "tempera/version.h"

namespace tp::command_line {
namespace {

// The usage's lines for the ops: each op's name and what it does, and an
// example request below them.
std::string operations_text(const Envelope& defaults) {
  constexpr std::size_t kIndent = 2;       // before each name
  constexpr std::size_t kGap = 2;          // at least, between a name and its summary
  constexpr std::size_t kExampleStep = 2;  // an example's indent past the summaries
  // The widest op name sets the summary column. With names of 8 and 11 characters, the 8-character
  // name gets 11 + 2 - 8 = 5 spaces. Every example is then indented 2 + 11 + 2 + 2 = 17 columns,
  // two past where the summaries start.
  std::size_t width = 0;
  for (const Op& op : ops()) width = std::max(width, op.name.size());
  std::string text;
  for (const Op& op : ops()) {
    text += std::string(kIndent, ' ') + std::string(op.name) + std::string(width + kGap - op.name.size(), ' ') +
            std::string(op.summary);
    if (!op.needs_server) text += " (no server)";
    text +=
        "\n" + std::string(kIndent + width + kGap + kExampleStep, ' ') + "{\"op\": \"" + std::string(op.name) + "\"";
    // Only ops marked with_address show "host" and "port" in their example, filled with the
    // Envelope defaults.
    if (op.with_address) text += ", \"host\": \"" + defaults.host + "\", \"port\": " + std::to_string(defaults.port);
    // example_members is pasted in as raw JSON text after a comma, so it must already be valid
    // member syntax.
    if (!op.example_members.empty()) text += ", " + std::string(op.example_members);
    text += "}\n";
  }
  return text;
}

}  // namespace
}  // namespace tp::command_line

namespace tp {

std::string usage_text(const std::string& trust_file) {
  // An empty path means the program's own directory, named by kTrustFileName rather than by a full
  // path.
  std::string where = trust_file.empty() ? std::string(tempera::kTrustFileName) + " beside this program" : trust_file;
  const Envelope defaults;
  const std::string host = defaults.host, port = std::to_string(defaults.port);
  return "Usage: tp_grpc_client < request.json\n"
         "       tp_grpc_client --help | --version\n"
         "\n"
         "Reads one JSON request line on standard input and answers it with one JSON\n"
         "line on standard output; exit status 0 after {\"success\": true, ...}, 1 after\n"
         "{\"success\": false, \"error\": \"...\"}.\n"
         "\n"
         "Operations, with \"host\" (default " +
         host + ") and \"port\" (default " + port + "):\n" + command_line::operations_text(defaults) +
         "\n"
         "Trust: the server's certificate must be valid for the name " +
         std::string(tempera::kTlsTargetName) +
         " and\n"
         "chain to the CA certificates (PEM) in\n"
         "  " +
         where +
         "\n"
         "Without that file the system's roots are used.\n"
         "\n"
         "README.md (share/doc/tp_grpc_client/ under the install prefix) has the rest:\n"
         "every request member and config key, the answers, the exit statuses,\n"
         "protocol 2 and troubleshooting.\n";
}

std::string version_text() { return std::string("tp_grpc_client ") + TEMPERA_VERSION_STRING + "\n"; }

std::optional<int> answer_command_line(int argc, const char* const* argv, int out_fd, std::ostream& err) {
  // Only a single argument is examined. "--help extra" has two arguments, so the run goes on to
  // read standard input as usual.
  if (argc != 2) return std::nullopt;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    text = usage_text(tempera::default_trust_file().string());
  } else if (arg == "--version") {
    text = version_text();
  } else {
    return std::nullopt;
  }
  // A failed or short write gives status 1 with LineWriter's reason on err. Nothing is retried.
  LineWriter out(out_fd);
  if (out.write_line(text)) return 0;
  err << "tp_grpc_client error: cannot write to standard output: " << out.reason() << '\n' << std::flush;
  return 1;
}

}  // namespace tp
