// The run's two time bounds, in process against the stand-in: "timeout" is
// one deadline for the whole run (every call shares what is left of it, and
// it wins when the idle bound falls due with it), and "idle_timeout" counts
// only the time spent waiting on the server, not on the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "interruption.h"
#include "line_writer.h"
#include "support/descriptor_reads.h"
#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"

namespace run_bounds_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::failure_line;
using testing_support::kBound;
using testing_support::RunningStandin;
using testing_support::RunResult;
using namespace std::chrono_literals;

class RunBounds : public testing::Test {
 protected:
  RunBounds() { fs::create_directories(tmp()); }

  fs::path tmp() const { return dir_ / "tmp"; }

  std::string line(json request) const { return testing_support::protocol_2_line(std::move(request), server_.port()); }

  RunResult run(json request) const { return testing_support::run_front_end_on(line(std::move(request)), setup_); }

  testing_support::TempDir dir_;
  RunningStandin server_;
  tp::FrontEndSetup setup_ = testing_support::trusting_setup(tmp());
};

TEST_F(RunBounds, TheDeadlineWinsWhenBothBoundsFallDueTogether) {
  // A server that says nothing: the idle bound, counted from the call's
  // start, falls due at the very moment the deadline does.
  server_.service.set_script({.echo_holds = true, .generate_holds = true});
  struct Case {
    std::string op, error;
  } cases[] = {
      {"test", "gRPC connect/test failed: StatusCode.DEADLINE_EXCEEDED: no answer within 0.3 s"},
      {"models", "Model list failed: StatusCode.DEADLINE_EXCEEDED: no answer within 0.3 s"},
      {"generate", "StatusCode.DEADLINE_EXCEEDED: no answer within 0.3 s"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      RunResult result = run({{"op", c.op}, {"timeout", 0.3}, {"idle_timeout", 0.3}});
      EXPECT_EQ(result.out, failure_line(c.error, "DEADLINE_EXCEEDED")) << c.op;
      EXPECT_EQ(result.status, 1);
    }
  }
}

TEST_F(RunBounds, EveryCallOfARunSharesOneDeadline) {
  // FilesExist takes 1 s of a 3 s run, then the generation stalls: it gets
  // what is left, not 3 s of its own.
  server_.service.set_script(
      {.files = {"m.ckpt"}, .files_exist_delay = 1000ms, .echo_holds = true, .generate_holds = true});
  const auto start = std::chrono::steady_clock::now();
  RunResult result =
      run({{"op", "generate"}, {"timeout", 3}, {"check_files", true}, {"config", {{"model", "m.ckpt"}}}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.out, failure_line("StatusCode.DEADLINE_EXCEEDED: no answer within 3 s", "DEADLINE_EXCEEDED"));
  // The held generation took up no more than the 2 s that were left (the
  // deadline is rounded up to whole milliseconds on the way).
  ASSERT_TRUE(server_.service.wait_for_held_call_ends(1, kBound));
  ASSERT_TRUE(server_.service.held_call_ends()[0].time_left.has_value());
  EXPECT_LE(*server_.service.held_call_ends()[0].time_left, 2010ms);
  EXPECT_GE(took, 3s);

  // A deadline that passes during FilesExist ends the run there, in the
  // same words.
  server_.service.set_script({.files = {"m.ckpt"}, .files_exist_delay = 5000ms});
  EXPECT_EQ(run({{"op", "generate"}, {"timeout", 0.4}, {"check_files", true}, {"config", {{"model", "m.ckpt"}}}}).out,
            failure_line("StatusCode.DEADLINE_EXCEEDED: no answer within 0.4 s", "DEADLINE_EXCEEDED"));
}

// A pipe that holds one page: a few dozen event lines fill it.
struct SmallPipe {
  SmallPipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    (void)fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  int fds[2];
};

TEST_F(RunBounds, AHostThatIsSlowToReadIsNoSilenceOfTheServer) {
  // 200 steps make some 12 KB of event lines; the host reads none of them
  // for 1.5 s, three times the idle bound, while the run waits on it.
  json config = {{"start_width", 1}, {"start_height", 1}, {"steps", 200}};
  SmallPipe out;
  std::string read;
  std::thread host([&] {
    std::this_thread::sleep_for(1500ms);
    read = testing_support::read_to_end(out.fds[0]);
  });
  RunResult result = testing_support::run_front_end_on(
      line({{"op", "generate"}, {"progress", true}, {"idle_timeout", 0.5}, {"config", config}}), setup_, out.fds[1]);
  close(out.fds[1]);
  out.fds[1] = -1;
  host.join();
  EXPECT_EQ(result.status, 0) << read;
  EXPECT_EQ(json::parse(testing_support::last_line(read))["success"], true) << testing_support::last_line(read);
  EXPECT_GE(testing_support::lines_of(read).size(), 200u);
}

TEST_F(RunBounds, TheDeadlineStillEndsARunWhoseHostStopsReading) {
  json config = {{"start_width", 1}, {"start_height", 1}, {"steps", 200}};
  SmallPipe out;
  tp::Interruption interruption;
  tp::LineWriter writer(out.fds[1], interruption.wake_fd());
  tp::FrontEndSetup setup = setup_;
  setup.interruption = &interruption;
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const std::string request =
      line({{"op", "generate"}, {"progress", true}, {"idle_timeout", 0.2}, {"timeout", 1}, {"config", config}});
  ASSERT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  close(in[1]);
  std::ostringstream err;
  // The host never reads: the run fails at its deadline, not at the idle
  // bound and not never.
  const int status = tp::run_front_end(in[0], writer, err, setup);
  close(in[0]);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(interruption.expired());
  EXPECT_FALSE(interruption.requested());
}

}  // namespace run_bounds_test
