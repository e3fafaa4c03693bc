// tp_grpc_client's command line as a process: --help and --version answer
// without reading input; every other command line runs the request as if
// there were none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ops/op_table.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "tempera/version.h"

namespace command_line_test {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::program;

// Port 0 fails the probe at once, without a connection attempt to wait for.
const std::string kRequest = "{\"op\": \"test\", \"port\": 0}\n";

// Runs the built program with `args`, feeding `input` on standard input, and returns its exit
// status, its stdout and stderr, and whatever input it left unread.
ProcessResult run(std::vector<std::string> args, const std::string& input = kRequest) {
  return testing_support::run_process(program(), input, ProcessOptions{.args = std::move(args)});
}

TEST(CommandLine, HelpPrintsTheUsageAndReadsNothing) {
  ProcessResult result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // All of the request is left unread, which shows that --help answers without touching standard
  // input.
  EXPECT_EQ(result.unread, kRequest);
  EXPECT_TRUE(result.out.starts_with("Usage: tp_grpc_client < request.json\n")) << result.out;
  // The usage must show an example request, the default trust file next to the program, README.md,
  // and, for each op in the table, an indented name line and an example request that starts with
  // that op.
  std::vector<std::string> parts = {"{\"op\": \"test\", \"host\": \"127.0.0.1\", \"port\": 7859}",
                                    (program().parent_path() / "ca_chain.pem").string(), "README.md"};
  for (const tp::Op& op : tp::ops()) {
    parts.push_back("\n  " + std::string(op.name) + "  ");
    parts.push_back("{\"op\": \"" + std::string(op.name) + "\"");
  }
  for (const std::string& part : parts) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << " is missing from\n" << result.out;
  }
}

TEST(CommandLine, VersionPrintsTheLibraryVersionAndReadsNothing) {
  ProcessResult result = run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "tp_grpc_client " TEMPERA_VERSION_STRING "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.unread, kRequest);
}

TEST(CommandLine, OtherArgumentsAreIgnored) {
  // With no arguments, the port-0 request fails its probe, so the program exits 1 with a JSON
  // error.
  ProcessResult plain = run({});
  ASSERT_EQ(plain.status, 1);
  ASSERT_TRUE(plain.out.starts_with("{\"success\": false, \"error\": \"gRPC connect/test failed: ")) << plain.out;
  // Near-misses, an empty argument, and --help or --version given with any second argument all
  // count as no arguments: the output matches the plain run and the whole request is read.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--helpx"}, {"-h"}, {"help"}, {"--HELP"}, {""}, {"--help", "--version"}, {"--version", "x"}, {"x", "--help"},
  };
  for (const auto& args : command_lines) {
    ProcessResult result = run(args);
    std::string shown = args.empty() ? "" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(result.status, plain.status) << shown;
    EXPECT_EQ(result.out, plain.out) << shown;
    EXPECT_EQ(result.err, plain.err) << shown;
    EXPECT_EQ(result.unread, "") << shown;
  }
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
  // Every write to /dev/full fails with ENOSPC. The program must report that on stderr and exit 1
  // instead of answering with 0.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const char* arg : {"--help", "--version"}) {
    ProcessResult result =
        testing_support::run_process(program(), kRequest, ProcessOptions{.args = {arg}, .stdout_fd = full});
    EXPECT_EQ(result.status, 1) << arg;
    EXPECT_EQ(result.err, "tp_grpc_client error: cannot write to standard output: No space left on device\n") << arg;
  }
  ::close(full);
}

}  // namespace command_line_test
