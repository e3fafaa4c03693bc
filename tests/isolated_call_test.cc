// Work run in a child process: what comes back when it returns, faults,
// hangs or throws, and that the caller's memory is never written.
#include "isolated_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tempera::internal {
namespace {

TEST(IsolatedCallTest, OutputAndRecordArriveWhileTheCallersMemoryStaysAsItWas) {
  int callers_value = 1;
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> output(bytes, 0);
    auto work = [&](void* out, IsolatedRecord& record) {
      callers_value = 2;  // the child's copy only
      std::memset(out, 0xab, bytes);
      record.words[0] = 7;
      record.words[3] = -1;
      return true;
    };
    const IsolatedResult result = run_isolated(work, output.data(), bytes, IsolationLimits{});
    EXPECT_EQ(result.end, IsolatedResult::kReturned);
    EXPECT_TRUE(result.output_complete);
    EXPECT_EQ(result.record.words[0], 7);
    EXPECT_EQ(result.record.words[3], -1);
    EXPECT_EQ(std::vector<unsigned char>(bytes, 0xab), output);
    EXPECT_EQ(callers_value, 1);
  }
}

TEST(IsolatedCallTest, WorkThatGivesUpReportsWithoutOutput) {
  std::vector<unsigned char> output(64, 0);
  auto work = [](void* out, IsolatedRecord& record) {
    std::memset(out, 0xff, 64);
    record.words[1] = 3;
    return false;
  };
  const IsolatedResult result = run_isolated(work, output.data(), output.size(), IsolationLimits{});
  EXPECT_EQ(result.end, IsolatedResult::kReturned);
  EXPECT_FALSE(result.output_complete);
  EXPECT_EQ(result.record.words[1], 3);
  EXPECT_EQ(std::vector<unsigned char>(64, 0), output);
}

// Each of these ends the child abnormally, also in sanitizer and fuzzer
// builds whose runtimes handle these signals in the caller.
TEST(IsolatedCallTest, FaultsHangsAndExceptionsEndTheChildNotTheCaller) {
  IsolationLimits quick;
  quick.cpu_seconds = 1;
  quick.wall_seconds = 3;
  const struct {
    const char* name;
    IsolatedWork work;
    IsolatedResult::End end;
    int signal;  // for a crash; a timeout may show SIGXCPU or SIGKILL
  } cases[] = {
      {"write to an unmapped page",
       [](void*, void*, IsolatedRecord&) {
         int* volatile target = reinterpret_cast<int*>(std::uintptr_t{64});
         *target = 1;
         return true;
       },
       IsolatedResult::kCrashed, SIGSEGV},
      {"abort", [](void*, void*, IsolatedRecord&) -> bool { std::abort(); }, IsolatedResult::kCrashed, SIGABRT},
      {"busy loop",
       [](void*, void*, IsolatedRecord&) {
         for (;;) asm volatile("");
         return true;
       },
       IsolatedResult::kTimedOut, 0},
      {"sleep past the wall clock",
       [](void*, void*, IsolatedRecord&) {
         for (;;) ::pause();
         return true;
       },
       IsolatedResult::kTimedOut, 0},
      {"exception", [](void*, void*, IsolatedRecord&) -> bool { throw std::runtime_error("no"); },
       IsolatedResult::kFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> output(16, 0);
    const IsolatedResult result = run_isolated(c.work, nullptr, output.data(), output.size(), quick);
    EXPECT_EQ(result.end, c.end);
    if (c.end == IsolatedResult::kCrashed) {
      EXPECT_EQ(result.signal, c.signal);
    }
    EXPECT_FALSE(result.output_complete);
  }
}

}  // namespace
}  // namespace tempera::internal
