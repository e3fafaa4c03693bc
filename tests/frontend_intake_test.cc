// Reading and checking the request line, in process: the whole run of the
// front end on requests that need no server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "front_end.h"
#include "support/tcp_trap.h"

namespace tp {
namespace {

struct RunOutput {
  std::string out, err, unread;
  int status;
};

// Everything `fd` holds from its start.
std::string file_contents(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Runs the front end on `in_fd`, its response line gathered in a memory file.
RunOutput run_on(int in_fd) {
  int out_fd = memfd_create("response", MFD_CLOEXEC);
  LineWriter out(out_fd);
  std::ostringstream err;
  RunOutput run;
  run.status = run_front_end(in_fd, out, err);
  run.out = file_contents(out_fd);
  run.err = err.str();
  close(out_fd);
  return run;
}

// Runs the front end with `input` arriving through a pipe, as a host would
// send it, fed by a thread of its own so that any length fits; collects
// what the run left unread.
RunOutput run_with_pipe(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&input, fd = fds[1]] {
    for (std::size_t at = 0; at < input.size();) {
      ssize_t n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  RunOutput run = run_on(fds[0]);
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    run.unread.append(buffer, static_cast<std::size_t>(n));
  writer.join();
  close(fds[0]);
  return run;
}

std::string failure(const std::string& error) { return "{\"success\": false, \"error\": \"" + error + "\"}\n"; }

std::string unknown(const std::string& op) {
  return failure("Unknown op '" + op + "' (expected test/models/generate)");
}

TEST(Intake, FixedFailures) {
  struct Case {
    std::string input, response;
  } cases[] = {
      {"", failure("No input on stdin")},        {"\n", failure("Empty request")},
      {"   \n", failure("Empty request")},       {"\r\n", failure("Empty request")},
      {" \t\r\v\f\n", failure("Empty request")}, {"\u00a0\u3000", failure("Empty request")},
      {"    ", failure("Empty request")},        {"\n{\"op\": \"test\"}\n", failure("Empty request")},
  };
  for (const auto& c : cases) {
    RunOutput run = run_with_pipe(c.input);
    EXPECT_EQ(run.out, c.response) << c.input;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Intake, RefusedLinesAnswerOnceWithoutStandardError) {
  struct Case {
    std::string input, prefix;
  } cases[] = {
      {"{\n", "Invalid JSON: "},
      {"{\"op\": }", "Invalid JSON: "},
      {"{'op': 'test'}", "Invalid JSON: "},
      {"{\"op\": \"x\"} trailing", "Invalid JSON: "},
      {"\xef\xbb\xbf{\"op\": \"test\"}\n", "Invalid JSON: "},
      {"{\"op\": \"\xff\"}", "Invalid JSON: "},
      {"{\"op\": \"\\ud800\"}", "Invalid JSON: "},
      {"{\"port\": 1e400}", "Invalid JSON: "},
      {std::string(100000, '[') + std::string(100000, ']'), "Invalid JSON: "},
      {"[]", "Invalid request: "},
      {"\"test\"", "Invalid request: "},
      {"null", "Invalid request: "},
      {"{\"op\": 5}", "Invalid request: "},
      {"{\"op\": true}", "Invalid request: "},
      {"{\"op\": [\"test\"]}", "Invalid request: "},
  };
  for (const auto& c : cases) {
    RunOutput run = run_with_pipe(c.input);
    EXPECT_TRUE(run.out.starts_with("{\"success\": false, \"error\": \"" + c.prefix)) << c.input << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Intake, ReadsTheFirstLineOnlyAndLeavesTheRest) {
  RunOutput run = run_with_pipe("{\"op\": \"nope\"}\n{\"op\": \"test\"}\n\xff\xfe garbage");
  EXPECT_EQ(run.out, unknown("nope"));
  EXPECT_EQ(run.unread, "{\"op\": \"test\"}\n\xff\xfe garbage");

  struct Case {
    std::string input;
  } accepted[] = {{"{\"op\": \"nope\"}\r\n"},
                  {"{\"op\": \"nope\"}"},
                  {" \t {\"op\": \"nope\"} \t \n"},
                  {"{\"op\": \"test\", \"op\": \"nope\"}\n"},
                  {"{\"op\":\"nope\",\"x\":[1,{\"y\":null}]}\n"}};
  for (const auto& c : accepted) EXPECT_EQ(run_with_pipe(c.input).out, unknown("nope")) << c.input;
}

TEST(Intake, SeekableInputIsLeftJustAfterTheLine) {
  int fd = memfd_create("request", 0);
  std::string input = "{\"op\": \"nope\"}\nrest";
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(fd, 0, SEEK_SET);
  RunOutput run = run_on(fd);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, unknown("nope"));
  char rest[16] = {};
  EXPECT_EQ(read(fd, rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "rest");
  close(fd);
}

TEST(Dispatch, UnknownOpsAreLowerCasedNotTrimmedAndMakeNoTraffic) {
  testing_support::TcpTrap trap;
  struct Case {
    std::string op_member, shown;
  } cases[] = {
      {"", ""},
      {"\"op\": null, ", ""},
      {"\"op\": false, ", ""},
      {"\"op\": 0, ", ""},
      {"\"op\": [], ", ""},
      {"\"op\": {}, ", ""},
      {"\"op\": \"\", ", ""},
      {"\"op\": \" test\", ", " test"},
      {"\"op\": \"NoPe\", ", "nope"},
      {"\"op\": \"models\\n\", ", "models\\n"},
      {"\"op\": \"\\u00c9\\ud83d\\ude00\", ", "\\u00e9\\ud83d\\ude00"},
  };
  for (const auto& c : cases) {
    std::string line = "{" + c.op_member + "\"host\": \"127.0.0.1\", \"port\": " + std::to_string(trap.port()) + "}";
    RunOutput run = run_with_pipe(line);
    EXPECT_EQ(run.out, unknown(c.shown)) << line;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(trap.connections(), 0);
}

}  // namespace
}  // namespace tp
