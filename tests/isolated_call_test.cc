// Work run in a child process: what comes back when it returns, faults,
// hangs, throws or allocates without end, that the caller's memory is never
// written, and that in sanitizer builds an error in the program's own code in
// the child ends the caller with the child's report.
#include "isolated_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace tempera::internal {
namespace isolated_call_test {

bool sanitized() { return __sanitizer_set_death_callback != nullptr; }

TEST(IsolatedCallTest, OutputAndCodeArriveWhileTheCallersMemoryStaysAsItWas) {
  int callers_value = 1;
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> output(bytes, 0);
    auto work = [&](void* out) {
      callers_value = 2;  // the child's copy only
      std::memset(out, 0xab, bytes);
      return 0;
    };
    const IsolatedResult result = run_isolated(work, output.data(), bytes, IsolationLimits{});
    EXPECT_EQ(result.end, IsolatedResult::kReturned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(std::vector<unsigned char>(bytes, 0xab), output);
    EXPECT_EQ(callers_value, 1);
  }
}

TEST(IsolatedCallTest, WorkThatGivesUpReturnsItsCodeWithoutOutput) {
  std::vector<unsigned char> output(64, 0);
  auto work = [](void* out) {
    std::memset(out, 0xff, 64);
    return 3;
  };
  const IsolatedResult result = run_isolated(work, output.data(), output.size(), IsolationLimits{});
  EXPECT_EQ(result.end, IsolatedResult::kReturned);
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(std::vector<unsigned char>(64, 0), output);
}

// A program that ignores SIGCHLD has its children reaped by the kernel; the
// work's result still counts.
TEST(IsolatedCallTest, ResultArrivesWhenSIGCHLDIsIgnored) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  std::vector<unsigned char> output(16, 0);
  auto work = [](void* out) {
    std::memset(out, 7, 16);
    return 0;
  };
  const IsolatedResult result = run_isolated(work, output.data(), output.size(), IsolationLimits{});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(result.end, IsolatedResult::kReturned);
  EXPECT_EQ(std::vector<unsigned char>(16, 7), output);
}

// Work standing for a library that does not check its input: each case ends
// the child abnormally, also in sanitizer and fuzzer builds whose runtimes
// handle these signals in the caller. Only the hangs meet the time bounds:
// they get short ones, and the other cases get bounds so long that their own
// ending (a signal, a throw, the memory bound and, under a sanitizer, its
// report) always comes first, however loaded the machine is.
TEST(IsolatedCallTest, FaultsHangsExceptionsAndRunawayAllocationEndTheChildNotTheCaller) {
  IsolationLimits quick;
  quick.cpu_seconds = 1;
  quick.wall_seconds = 1;
  IsolationLimits patient;
  patient.cpu_seconds = 60;
  patient.wall_seconds = 120;
  patient.extra_memory = std::size_t{256} << 20;
  const struct {
    const char* name;
    void (*body)();
    const IsolationLimits& limits;
    IsolatedResult::End end;
    int signal;  // for a crash; a timeout may show SIGXCPU or SIGKILL
  } cases[] = {
      {"write to an unmapped page",
       [] {
         int* volatile target = reinterpret_cast<int*>(std::uintptr_t{64});
         *target = 1;
       },
       patient, IsolatedResult::kCrashed, SIGSEGV},
      {"abort", [] { std::abort(); }, patient, IsolatedResult::kCrashed, SIGABRT},
      {"busy loop",
       [] {
         for (;;) asm volatile("");
       },
       quick, IsolatedResult::kTimedOut, 0},
      {"sleep past the wall clock",
       [] {
         for (;;) ::pause();
       },
       quick, IsolatedResult::kTimedOut, 0},
      {"exception", [] { throw std::runtime_error("no"); }, patient, IsolatedResult::kFailed, 0},
      // bad_alloc; under a sanitizer its allocator reports and stops the child
      {"runaway allocation",
       [] {
         for (;;) {
           void* volatile block = ::operator new (std::size_t{64} << 20);
           (void)block;
         }
       },
       patient, sanitized() ? IsolatedResult::kCrashed : IsolatedResult::kFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> output(16, 0);
    auto work = [&c](void*) {
      UncheckedCall library;
      c.body();
      return 0;
    };
    const IsolatedResult result = run_isolated(work, output.data(), output.size(), c.limits);
    EXPECT_EQ(result.end, c.end);
    if (c.end == IsolatedResult::kCrashed) {
      EXPECT_EQ(result.signal, c.signal);
    }
    EXPECT_EQ(std::vector<unsigned char>(16, 0), output);
  }
}

// Out of line, so that the compiler sees neither the block's size nor a
// block that nobody reads.
__attribute__((noinline)) void write_at(char* block, std::size_t index) { block[index] = 1; }

int overflow_the_heap(void*, void*) {
  char* block = static_cast<char*>(std::calloc(16, 1));
  write_at(block, 16);  // one past the end
  const int first = block[0];
  std::free(block);
  return first;
}

int fault(void*, void*) {
  int* volatile target = reinterpret_cast<int*>(std::uintptr_t{64});
  *target = 1;
  return 0;
}

// In sanitizer builds, an error in the program's own code in the child ends
// the caller with the child's report, so that a fuzzer keeps the input; the
// same report inside an unchecked library call is that library's failure.
TEST(IsolatedCallDeathTest, AnErrorInTheProgramsOwnCodeInTheChildEndsTheCallerInSanitizerBuilds) {
  if (!sanitized()) {
    // Without a sanitizer the fault is an ordinary result, wherever it is.
    unsigned char output = 0;
    EXPECT_EQ(run_isolated(fault, nullptr, &output, 1, IsolationLimits{}).end, IsolatedResult::kCrashed);
    GTEST_SKIP() << "a heap overflow is found only with AddressSanitizer";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char output = 0;
  EXPECT_DEATH(run_isolated(overflow_the_heap, nullptr, &output, 1, IsolationLimits{}),
               "heap-buffer-overflow.*ended with a sanitizer report \\(above\\) outside an unchecked library call");
  EXPECT_DEATH(run_isolated(fault, nullptr, &output, 1, IsolationLimits{}),
               "the child process died of SIGSEGV outside an unchecked library call");

  auto in_library = [](void*) {
    UncheckedCall library;
    return overflow_the_heap(nullptr, nullptr);
  };
  const IsolatedResult result = run_isolated(in_library, &output, 1, IsolationLimits{});
  EXPECT_EQ(result.end, IsolatedResult::kCrashed);
  EXPECT_EQ(result.signal, 0);
}

}  // namespace isolated_call_test
}  // namespace tempera::internal
