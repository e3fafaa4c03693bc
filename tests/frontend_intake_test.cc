// Reading and checking the request line, in process: the whole run of the
// front end on requests that need no server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "front_end.h"
#include "support/front_end_runs.h"
#include "support/tcp_trap.h"

namespace tp {
namespace frontend_intake_test {

using RunOutput = testing_support::RunResult;

// The program's own setup: these requests need no server.
RunOutput run_on(int in_fd) { return testing_support::run_front_end_on_fd(in_fd, FrontEndSetup{}); }
// Feeds the input string to the front end through the helper, with the program's own default
// setup.
RunOutput run_with_pipe(const std::string& input) { return testing_support::run_front_end_on(input, FrontEndSetup{}); }

// Builds the exact failure line the front end writes, with the error placed verbatim.
std::string failure(const std::string& error) { return "{\"success\": false, \"error\": \"" + error + "\"}\n"; }

std::string unknown(const std::string& op) {
  return failure("Unknown op '" + op + "' (expected test/models/generate)");
}

// Empty input and a first line holding only white space fail differently. The white space includes
// no-break space, ideographic space and a line without a line feed. A blank first line fails even
// when a valid request follows it.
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

// Each malformed line gives one response line and nothing on standard error. The rejected lines
// include a byte-order mark, a raw 0xFF byte, a lone surrogate escape, a number beyond double
// range, and nesting 100000 levels deep. A well-formed value that is not an object, or an op that
// is a non-empty non-string, is an "Invalid request" instead.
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
    // The only line feed is the one ending the line, so no text in the error can split the answer.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

// Only the first line is consumed. The second request and the invalid bytes after it remain
// readable for whoever reads the input next.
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

// A seekable input is left with its offset just past the line feed, so the next read returns the
// four bytes "rest".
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

// line_of(n) yields a line of exactly n bytes: the head, n minus head minus 2 pad bytes, and the
// closing quote and brace. For example, line_of(100) is 100 bytes long.
TEST(Intake, ALongLineThroughAPipeLeavesTheRestUnread) {
  auto line_of = [](std::size_t size) {
    std::string head = "{\"op\": \"nope\", \"pad\": \"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::string rest = "{\"op\": \"test\"}\n" + std::string(200000, 'r');
  struct Case {
    std::string input, unread;
  } cases[] = {
      {line_of(10 << 20) + "\n" + rest, rest},
      {line_of(65535) + "\n" + rest, rest},  // the line feed ends a full pipe buffer
      {line_of(65536) + "\n" + rest, rest},  // and opens the next one
      {line_of(3 << 20), ""},                // no line feed: read to the end
      {line_of(100) + "\r\n\n\n", "\n\n"},
  };
  for (const auto& c : cases) {
    RunOutput run = run_with_pipe(c.input);
    EXPECT_EQ(run.out, unknown("nope"));
    EXPECT_EQ(run.status, 1);
    // Sizes are compared first so that a mismatch does not print strings that are megabytes long.
    EXPECT_EQ(run.unread.size(), c.unread.size()) << c.input.size();
    EXPECT_TRUE(run.unread == c.unread);
  }
}

// A source of input for the front end: the descriptor it reads and the one
// the test writes to (the same for a terminal's two sides).
struct Source {
  // Both descriptors start at -1.
  int read_fd = -1, write_fd = -1;
};

// The front end reads from fds[0], and the test writes into fds[1].
Source socket_source() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {fds[0], fds[1]};
}

// The front end reads the pseudo-terminal's slave side, and the test writes to the master. With
// echo off, the written bytes do not come back on the master. In canonical mode each read of the
// slave returns at most one line.
Source terminal_source() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(slave, &settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // canonical, without the echo
  tcsetattr(slave, TCSANOW, &settings);
  return {slave, master};
}

TEST(Intake, EveryKindOfInputGivesTheFirstLineAndKeepsTheRest) {
  const std::string request = "{\"op\": \"nope\"}\n";
  const std::string rest = "{\"op\": \"test\"}\n";
  struct Case {
    const char* name;
    std::function<Source()> make;
  } cases[] = {{"stream socket", socket_source}, {"terminal in canonical mode", terminal_source}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source source = c.make();
    std::string input = request + rest;
    ASSERT_EQ(write(source.write_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    RunOutput run = run_on(source.read_fd);
    EXPECT_EQ(run.out, unknown("nope"));
    char buffer[64] = {};
    // After the run, exactly the second line is still waiting on the read side.
    EXPECT_EQ(read(source.read_fd, buffer, sizeof buffer), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(buffer, rest);
    close(source.read_fd);
    close(source.write_fd);
  }
}

// A packet socket gives a whole packet to each read: the line is read a
// packet at a time and ends in the first one with a line feed (what follows
// in that packet is lost, later packets stay). A datagram socket has no end
// of input: its first datagram gives the line, or counts as empty input.
TEST(Intake, PacketSocketsAreReadAWholePacketAtATime) {
  // One packet over 100000 bytes, much larger than a first small read, must still be taken whole.
  const std::string pad = "{\"op\": \"nope\", \"pad\": \"" + std::string(100000, 'x') + "\"}\n";
  const std::string rest = "{\"op\": \"test\"}\n";
  struct Case {
    const char* name;
    int type;
    std::vector<std::string> packets;  // the last one is left unread
    std::string out;
  } cases[] = {
      {"sequenced packets", SOCK_SEQPACKET, {"{\"op\": \"nope\"}\nlost", rest}, unknown("nope")},
      {"a line over two packets", SOCK_SEQPACKET, {"{\"op\":", " \"nope\"}\n", rest}, unknown("nope")},
      {"a packet larger than a first look", SOCK_SEQPACKET, {pad, rest}, unknown("nope")},
      {"datagrams", SOCK_DGRAM, {"{\"op\": \"nope\"}\nlost", rest}, unknown("nope")},
      {"a datagram without a line feed", SOCK_DGRAM, {"{\"op\": \"nope\"}", rest}, failure("No input on stdin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, fds), 0);
    for (const std::string& packet : c.packets) {
      ASSERT_EQ(send(fds[1], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    }
    RunOutput run = run_on(fds[0]);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 1);
    char buffer[64] = {};
    // MSG_DONTWAIT makes a missing leftover packet fail the check at once instead of blocking the
    // test.
    EXPECT_EQ(recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(buffer, rest);
    close(fds[0]);
    close(fds[1]);
  }
}

// Whether the thread `tid` of this process waits in poll().
bool waits_in_poll(pid_t tid) {
  // On Linux, the first field of this proc file is the number of the system call the thread is
  // blocked in.
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

TEST(Intake, ANonBlockingInputWithNothingYetIsWaitedFor) {
  // The pipe comes first, then a stream socket, each with a non-blocking read end. The front end
  // must wait for data rather than treat "would block" as the end of input.
  for (bool socket : {false, true}) {
    int fds[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // run_on runs on this thread, so the writer watches the test thread's own id.
    const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread writer([&] {
      // The line comes once the reader waits for it (or after a bounded wait).
      for (int i = 0; i < 2000 && !waits_in_poll(reader); ++i) std::this_thread::yield();
      std::string input = "{\"op\": \"nope\"}\nrest";
      EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    });
    RunOutput run = run_on(fds[0]);
    writer.join();
    EXPECT_EQ(run.out, unknown("nope")) << socket;
    char rest[8] = {};
    // The four bytes "rest" after the line are left unread.
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);
    close(fds[0]);
    close(fds[1]);
  }
}

// A parse error quotes no input, only a position. The prefix {"op": " is 8 characters, so after
// 10485760 x's the line feed sits at column 10485769; likewise 7 + 1000 + 1 gives column 1008. A
// quoted value of 100 code points is shown whole, and longer values are cut to 100 and followed by
// an escaped ellipsis. The op is lower-cased before it is cut. In the array case, [" counts as 2
// of the 100, leaving 98 a's.
TEST(Intake, ErrorTextsQuoteAtMostAHundredCodePointsOfTheInput) {
  const std::string x100(100, 'x'), cut = "\\u2026";
  struct Case {
    std::string input, error;
  } cases[] = {
      {"{\"op\": \"" + std::string(10 << 20, 'x') + "\n",
       "Invalid JSON: parse error at line 1, column 10485769: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"{\"op\" \"" + std::string(1000, 'x') + "\n",
       "Invalid JSON: parse error at line 1, column 1008: syntax error while parsing object separator - invalid "
       "string: missing closing quote; expected ':'"},
      {"{\"op\": \"" + x100 + "\"}", "Unknown op '" + x100 + "' (expected test/models/generate)"},
      {"{\"op\": \"" + x100 + "X\"}", "Unknown op '" + x100 + cut + "' (expected test/models/generate)"},
      {"{\"op\": \"" + std::string(200, 'E') + "\"}",
       "Unknown op '" + std::string(100, 'e') + cut + "' (expected test/models/generate)"},
      {"{\"op\": \"generate\", \"config\": {\"seed\": \"" + std::string(150, '9') + "\"}}",
       "config \\\"seed\\\": cannot convert \\\"" + std::string(100, '9') + "\\\"" + cut +
           " to an integer: outside the signed 64-bit range"},
      {"{\"op\": \"generate\", \"output_path\": [\"" + std::string(200, 'a') + "\"]}",
       "\\\"output_path\\\" must be a text, not [\\\"" + std::string(98, 'a') + cut},
  };
  for (const auto& c : cases) {
    RunOutput run = run_with_pipe(c.input);
    EXPECT_EQ(run.out, failure(c.error)) << c.input.substr(0, 200);
    EXPECT_EQ(run.status, 1);
  }
}

// Ops that are absent, null, false, 0, [], {} or "" all show as ''. Those tables show that empty
// or false values count as a missing op, while truthy non-strings are invalid. Strings are
// lower-cased, É becoming é, but they are not trimmed. A line feed and the emoji appear as
// escapes. No case reaches the trap.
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

}  // namespace frontend_intake_test
}  // namespace tp
