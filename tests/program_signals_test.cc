// Signals sent to tp_grpc_client as a process: SIGINT, SIGTERM and SIGHUP
// cancel the call under way (the server sees it), or the wait for the
// request line, and the run answers; a signal ignored at start stays
// ignored. Each signal is sent once the stand-in has seen the call, or once
// the program blocks the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/program_copies.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera_internal/file_io.h"

namespace program_signals_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RunningStandin;
using namespace std::chrono_literals;
using namespace std::string_literals;

using testing_support::kBound;

std::string request_line(json request, const RunningStandin& server) {
  request["host"] = "127.0.0.1";
  request["port"] = server.port();
  return request.dump() + "\n";
}

// Sends `signals` to the child, in order, once the stand-in has seen its
// first call.
std::function<void(pid_t)> signal_after_the_call(const RunningStandin& server, std::vector<int> signals) {
  return [&server, signals](pid_t pid) {
    if (!server.service.wait_for_calls(1, kBound)) return;
    for (int signal : signals) kill(pid, signal);
  };
}

std::string cancelled_line(const char* name) {
  return std::string("{\"success\": false, \"error\": \"Cancelled by ") + name + "\"}\n";
}

std::string last_line(const std::string& out) {
  std::size_t start = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(Signals, ATermSignalCancelsTheCallAndTheRunAnswers) {
  RunningStandin server;
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "out.png", "old");
  struct Case {
    json request;
    bool held_echo;
  } cases[] = {
      {{{"op", "test"}}, true},
      {{{"op", "models"}}, true},
      {{{"op", "generate"}, {"output_path", (dir / "out.png").string()}}, false},
  };
  std::size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    server.service.set_script({.echo_holds = c.held_echo, .generate_holds = !c.held_echo});
    std::size_t before = server.service.calls().size();
    ProcessOptions options{.while_running = [&server, before](pid_t pid) {
      if (server.service.wait_for_calls(before + 1, kBound)) kill(pid, SIGTERM);
    }};
    ProcessResult result =
        testing_support::run_process(testing_support::program(), request_line(c.request, server), options);
    EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM")) << result.out;
    EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGTERM\n");
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_TRUE(server.service.wait_for_held_call_ends(++held, kBound));
    EXPECT_TRUE(server.service.held_call_ends().back().before_deadline);
  }
  EXPECT_EQ(tempera::read_file(dir / "out.png"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
  RunningStandin server;
  server.service.set_script({.echo_holds = true});
  ProcessOptions options{.ignored_signals = {SIGHUP}, .while_running = signal_after_the_call(server, {SIGHUP, SIGINT})};
  ProcessResult result =
      testing_support::run_process(testing_support::program(), request_line({{"op", "test"}}, server), options);
  EXPECT_EQ(result.out, cancelled_line("SIGINT"));
  EXPECT_EQ(result.exit_status, 1);
}

TEST(Signals, ASignalWhileTheRequestLineIsAwaitedIsAnswered) {
  ProcessOptions options{.hold_input_open = true, .while_running = [](pid_t pid) {
                           if (testing_support::wait_until_blocked(pid, SIGHUP, kBound)) kill(pid, SIGHUP);
                         }};
  ProcessResult result = testing_support::run_process(testing_support::program(), "{\"op\": ", options);
  EXPECT_EQ(result.out, cancelled_line("SIGHUP"));
  EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGHUP\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST(Signals, Protocol2LeavesNoImageOfACancelledRun) {
  RunningStandin server;
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "out.png", "old");
  ImageGenerationResponse image;
  image.add_generatedimages("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01"s + std::string(16, 'x'));
  server.service.set_script({.generate_replies = std::vector{image, image}, .generate_holds = true});
  ProcessOptions options{.while_running = signal_after_the_call(server, {SIGTERM})};
  ProcessResult result = testing_support::run_process(
      testing_support::program(),
      request_line(
          {{"protocol", 2}, {"op", "generate"}, {"progress", true}, {"output_path", (dir / "out.png").string()}},
          server),
      options);
  EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM")) << result.out;
  EXPECT_EQ(result.out.find("gRPC Error"), std::string::npos);  // no library text in protocol 2
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(tempera::read_file(dir / "out.png"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace program_signals_test
