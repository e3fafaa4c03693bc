// Signals sent to tp_grpc_client as a process: SIGINT, SIGTERM and SIGHUP
// cancel the call under way (the server sees it), the wait for the request
// line, or the decoding of a tensor, and the run answers; a signal ignored at
// start stays ignored. Each signal is sent once the stand-in has seen the
// call, once the program blocks the signal, or once it has started its
// decoding process.
#include <fpzip.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support/failure_answers.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "support/request_lines.h"
#include "support/sanitizers.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"

namespace program_signals_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::images_message;
using testing_support::last_line;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::request_line;
using testing_support::RunningStandin;
using testing_support::sanitized;
using namespace std::chrono_literals;

using testing_support::kBound;

// Sends `signals` to the child, in order, once the stand-in has seen its
// first call.
std::function<void(pid_t)> signal_after_the_call(const RunningStandin& server, std::vector<int> signals) {
  return [&server, signals](pid_t pid) {
    if (!server.service.wait_for_calls(1, kBound)) return;
    for (int signal : signals) kill(pid, signal);
  };
}

// Protocol 2's answers carry the code.
std::string cancelled_line(const char* name, bool protocol_2 = false) {
  return testing_support::failure_line(std::string("Cancelled by ") + name, protocol_2 ? "interrupted" : "");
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
        testing_support::run_process(testing_support::program(), request_line(c.request, server.port()), options);
    EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM")) << result.out;
    EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGTERM\n");
    EXPECT_EQ(result.status, 1);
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
      testing_support::run_process(testing_support::program(), request_line({{"op", "test"}}, server.port()), options);
  EXPECT_EQ(result.out, cancelled_line("SIGINT"));
  EXPECT_EQ(result.status, 1);
}

TEST(Signals, ASignalWhileTheRequestLineIsAwaitedIsAnswered) {
  ProcessOptions options{.hold_input_open = true, .while_running = [](pid_t pid) {
                           if (testing_support::wait_until_blocked(pid, SIGHUP, kBound)) kill(pid, SIGHUP);
                         }};
  ProcessResult result = testing_support::run_process(testing_support::program(), "{\"op\": ", options);
  EXPECT_EQ(result.out, cancelled_line("SIGHUP"));
  EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGHUP\n");
  EXPECT_EQ(result.status, 1);
}

TEST(Signals, Protocol2LeavesNoImageOfACancelledRun) {
  RunningStandin server;
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "out.png", "old");
  const ImageGenerationResponse image = images_message({testing_support::kPngHeader1x1 + std::string(16, 'x')});
  server.service.set_script({.generate_replies = std::vector{image, image}, .generate_holds = true});
  ProcessOptions options{.while_running = signal_after_the_call(server, {SIGTERM})};
  ProcessResult result = testing_support::run_process(
      testing_support::program(),
      request_line(
          {{"protocol", 2}, {"op", "generate"}, {"progress", true}, {"output_path", (dir / "out.png").string()}},
          server.port()),
      options);
  EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM", true)) << result.out;
  EXPECT_EQ(result.out.find("gRPC Error"), std::string::npos);  // no library text in protocol 2
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tempera::read_file(dir / "out.png"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Signals, TheAnswerToASignalDuringASaveTellsWhatTheFilesHold) {
  constexpr std::size_t kImages = 100;
  constexpr int kTries = 6;
  RunningStandin server;
  testing_support::TempDir dir;
  const fs::path out = dir / "out.png";
  auto path_of = [&](std::size_t index) { return index == 0 ? out : dir / ("out_" + std::to_string(index) + ".png"); };
  const std::string image = testing_support::kPngHeader1x1 + std::string(16, 'x');
  const std::string big = image + std::string(8 << 20, 'b');
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Protocol 2 with many files, and protocol 1 with one big one; the
    // signal at a random moment after the call, or once out.png is seen
    // replaced.
    const bool batch = attempt % 2 == 0;
    const bool on_replacement = attempt % 4 < 2;
    const int delay_us = std::uniform_int_distribution(0, 200000)(random);
    SCOPED_TRACE(std::string(batch ? "batch" : "one big image") + ", signal " +
                 (on_replacement ? "once replaced" : "after " + std::to_string(delay_us) + " us"));
    const std::size_t count = batch ? kImages : 1;
    for (std::size_t i = 0; i < count; ++i) testing_support::write_text_file(path_of(i), "old");
    server.service.set_script(
        {.generate_replies = std::vector{images_message(std::vector(count, batch ? image : big))}});
    struct stat before {};
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    const std::size_t calls = server.service.calls().size();
    ProcessOptions options{.while_running = [&](pid_t pid) {
      if (!server.service.wait_for_calls(calls + 1, kBound)) return;
      if (on_replacement) {
        const auto bound = std::chrono::steady_clock::now() + kBound;
        struct stat now = before;
        while (stat(out.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
               std::chrono::steady_clock::now() < bound) {
          std::this_thread::sleep_for(50us);
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      }
      kill(pid, SIGTERM);
    }};
    json request = {{"op", "generate"}, {"output_path", out.string()}};
    if (batch) request["protocol"] = 2;
    ProcessResult result =
        testing_support::run_process(testing_support::program(), request_line(request, server.port()), options);
    const bool success = last_line(result.out).starts_with("{\"success\": true");
    if (!success) {
      EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM", batch)) << result.out;
    }
    EXPECT_EQ(result.status, success ? 0 : 1);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(tempera::read_file(path_of(i)) == (success ? (batch ? image : big) : "old")) << i;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), count);
    for (std::size_t i = 0; i < count; ++i) fs::remove(path_of(i));
  }
}

// A tensor whose fpzip header claims 1 x 16384 x 16384 floats, the most a
// picture may have, before 73 kB of zeros: fpzip decodes these for minutes
// (its own bounds allow that much work), where a server's corrupt tensor
// could keep a run waiting.
std::string long_decoding_tensor() {
  std::vector<char> buffer(4096);
  FPZ* fpz = fpzip_write_to_buffer(buffer.data(), buffer.size());
  fpz->type = FPZIP_TYPE_FLOAT;
  fpz->prec = 0;
  fpz->nx = 1;
  fpz->ny = 16384;
  fpz->nz = 16384;
  fpz->nf = 1;
  EXPECT_NE(fpzip_write_header(fpz), 0);
  fpzip_write_close(fpz);
  return std::string(tempera::kNncHeaderBytes, '\0') + std::string(buffer.data(), 64) + std::string(73000, '\0');
}

// A stop request kills the decoding process at once: the run answers within
// moments of the signal, in either protocol, where the decoding would have
// gone on for minutes, and the old file stays.
TEST(Signals, ATermSignalEndsALongTensorDecodeAtOnce) {
  RunningStandin server;
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "out.png", "old");
  server.service.set_script({.generate_replies = std::vector{images_message({long_decoding_tensor()})}});
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    json request = {{"op", "generate"}, {"output_path", (dir / "out.png").string()}};
    if (protocol == 2) request["protocol"] = 2;
    std::optional<std::chrono::steady_clock::time_point> signalled;
    ProcessOptions options{.while_running = [&signalled](pid_t pid) {
      if (!testing_support::wait_for_child_process(pid, kBound)) return;
      signalled = std::chrono::steady_clock::now();
      kill(pid, SIGTERM);
    }};
    ProcessResult result =
        testing_support::run_process(testing_support::program(), request_line(request, server.port()), options);
    ASSERT_TRUE(signalled) << "no decoding process was seen";
    EXPECT_LT(std::chrono::steady_clock::now() - *signalled, kBound);
    EXPECT_EQ(last_line(result.out), cancelled_line("SIGTERM", protocol == 2)) << result.out;
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(tempera::read_file(dir / "out.png"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Under an address-space limit gRPC's shutdown, after the answer, can wait
// for ever for a thread it could not create (two runs in three did). The
// process ends within its bound all the same, with the answer's status.
TEST(Signals, TheProcessEndsSoonAfterItsAnswerWhateverGrpcsShutdownDoes) {
  if (sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  RunningStandin server;
  testing_support::TempDir dir;
  const std::string request =
      request_line({{"op", "generate"}, {"output_path", (dir / "out.png").string()}}, server.port());
  for (int run = 0; run < 3; ++run) {
    ProcessOptions options{.timeout_seconds = std::chrono::duration<double>(kBound).count(),
                           .limits = {{RLIMIT_AS, 300'000ul << 10}}};
    ProcessResult result = testing_support::run_process(testing_support::program(), request, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
}

}  // namespace program_signals_test

namespace program_signals_test {

// The core-file limit of process `pid` as /proc shows it: "<soft> <hard>".
std::string core_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "?";
}

// Once a request carries a shared secret, a signal that would dump the
// program's memory to a core file finds it non-dumpable with a core limit
// of 0, whatever limit it started with: no core file, no secret in one.
TEST(Signals, ARunThatHoldsASecretLeavesNoCoreFile) {
  RunningStandin server(testing_support::test_pki().localhost, standin::Script{.echo_holds = true});
  testing_support::TempDir dir;
  std::string limit;
  ProcessOptions options{.cwd = dir.path(), .limits = {{RLIMIT_CORE, RLIM_INFINITY}}, .while_running = [&](pid_t pid) {
                           if (!server.service.wait_for_calls(1, kBound)) return;
                           limit = core_limit(pid);
                           kill(pid, SIGQUIT);
                         }};
  ProcessResult result = testing_support::run_process(
      testing_support::program(),
      request_line({{"protocol", 2}, {"op", "test"}, {"shared_secret", "c0re-s3cret"}}, server.port()), options);
  EXPECT_EQ(result.signal, SIGQUIT);
  EXPECT_EQ(limit, "0 0");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace program_signals_test
