// Work run in a child process: what comes back when it returns, faults,
// hangs, throws or allocates without end, that the caller's memory is never
// written, that a stop request ends the child at once, that the child holds
// none of the caller's descriptors and ends with it, that all of this holds
// where no pidfd can be had, and that in sanitizer builds an error in the
// program's own code in the child ends the caller with the child's report.
#include "isolated_call.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"

namespace tempera {
namespace isolated_call_test {

using testing_support::sanitized;

// Stands for a kernel without pidfd_open, or one that refuses it.
int refuse_pidfd(pid_t) {
  errno = ENOSYS;
  return -1;
}

// The two ways of waiting for the child.
const struct Wait {
  const char* name;
  PidfdOpener open;
} kWaits[] = {{"pidfd", open_pidfd}, {"waitpid polled", refuse_pidfd}};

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

// Without a pidfd the child is waited for by polling waitpid: results, a
// fault and the wall-clock bound come out as with one.
TEST(IsolatedCallTest, WithoutAPidfdTheChildIsWaitedForWithTheSameBounds) {
  IsolationLimits quick;
  quick.cpu_seconds = 60;
  quick.wall_seconds = 1;
  std::vector<unsigned char> output(16, 0);
  auto returns = [](void* out) {
    std::memset(out, 5, 16);
    return 0;
  };
  IsolatedResult result = run_isolated(returns, output.data(), output.size(), IsolationLimits{}, {}, refuse_pidfd);
  EXPECT_EQ(result.end, IsolatedResult::kReturned);
  EXPECT_EQ(std::vector<unsigned char>(16, 5), output);

  auto faults = [](void*) {
    UncheckedCall library;
    std::abort();
    return 0;
  };
  result = run_isolated(faults, output.data(), output.size(), IsolationLimits{}, {}, refuse_pidfd);
  EXPECT_EQ(result.end, IsolatedResult::kCrashed);
  EXPECT_EQ(result.signal, SIGABRT);

  auto sleeps = [](void*) {
    for (;;) ::pause();
    return 0;
  };
  result = run_isolated(sleeps, output.data(), output.size(), quick, {}, refuse_pidfd);
  EXPECT_EQ(result.end, IsolatedResult::kTimedOut);
}

// A page shared with every process forked after it is made: the child has
// no descriptor to speak through.
class SharedPage {
 public:
  SharedPage() : page_(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (page_ == MAP_FAILED) throw std::runtime_error("mmap");
    new (page_) std::atomic<pid_t>(0);
  }
  ~SharedPage() { ::munmap(page_, 4096); }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  // The child's pid once it is at work, 0 before.
  std::atomic<pid_t>& child() const { return *static_cast<std::atomic<pid_t>*>(page_); }

  // Waits (up to a minute) until the child says it is at work; 0 if it never does.
  pid_t wait_for_child() const {
    for (int i = 0; i < 60'000 && child().load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return child().load();
  }

 private:
  void* page_;
};

// A stop request kills the child at once, whichever way it is waited for,
// long before its own bounds; the stop is requested from another thread once
// the child is at work (it says so in a shared page). The work is not marked
// as a library call: in a sanitizer build the kill must not count as a fault
// of the program. A token stopped before the call starts no child.
TEST(IsolatedCallTest, AStopRequestEndsTheChildAtOnce) {
  IsolationLimits patient;
  patient.cpu_seconds = 600;
  patient.wall_seconds = 600;
  for (const Wait& wait : kWaits) {
    SCOPED_TRACE(wait.name);
    const SharedPage page;
    std::stop_source source;
    std::thread stopper([&source, &page] {
      page.wait_for_child();
      source.request_stop();
    });
    std::vector<unsigned char> output(16, 0);
    auto hangs = [&page](void*) {
      page.child().store(::getpid());
      for (;;) ::pause();
      return 0;
    };
    const IsolatedResult result =
        run_isolated(hangs, output.data(), output.size(), patient, source.get_token(), wait.open);
    stopper.join();
    EXPECT_EQ(result.end, IsolatedResult::kStopped);
    EXPECT_EQ(std::vector<unsigned char>(16, 0), output);

    auto returns = [](void*) { return 0; };
    EXPECT_EQ(run_isolated(returns, output.data(), output.size(), patient, source.get_token(), wait.open).end,
              IsolatedResult::kStopped);
  }
}

// The descriptors of process `pid`, each with what it leads to.
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> found;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::error_code error;
    found[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return found;
}

// How long the test waits for what must happen at once: short enough that a
// failing run still cleans up within the test's time limit.
constexpr int kWaitSeconds = 20;

// Whether `fd` reaches its end (all writers gone) within kWaitSeconds.
bool ends_in_time(int fd) {
  pollfd entry{fd, POLLIN, 0};
  char byte;
  for (int i = 0; i < kWaitSeconds; ++i) {
    if (::poll(&entry, 1, 1000) == 1) return ::read(fd, &byte, 1) == 0;
  }
  return false;
}

// A program killed while its child is at work: the child holds none of the
// program's descriptors (standard input, output and error are /dev/null, or
// in a sanitizer build standard error is the report kept in memory), so the
// host's pipe reaches its end, and the child ends with the program. This
// process adopts the orphan, so that it is seen to end and is reaped.
TEST(IsolatedCallTest, TheChildEndsWithTheCallerAndHoldsNoneOfItsDescriptors) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const SharedPage page;
  int host_pipe[2];
  ASSERT_EQ(::pipe(host_pipe), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The program: its standard output is the host's pipe, which it also
    // holds under another number.
    ::dup2(host_pipe[1], STDOUT_FILENO);
    ::close(host_pipe[0]);
    IsolationLimits patient;
    patient.cpu_seconds = 600;
    patient.wall_seconds = 600;
    auto waits = [&page](void*) {
      page.child().store(::getpid());
      for (;;) ::pause();
      return 0;
    };
    run_isolated(waits, nullptr, 0, patient);
    ::_exit(0);
  }
  ::close(host_pipe[1]);
  const pid_t child = page.wait_for_child();
  if (child != 0) {
    std::map<int, std::string> fds = descriptors_of(child);
    EXPECT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1], "/dev/null");
    if (sanitized()) {
      EXPECT_TRUE(fds[2].starts_with("/memfd:isolated-call-report")) << fds[2];
    } else {
      EXPECT_EQ(fds[2], "/dev/null");
    }
  }
  ::kill(caller, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(ends_in_time(host_pipe[0]));
  ::close(host_pipe[0]);
  if (child != 0) {
    bool ended = false;
    for (int i = 0; i < kWaitSeconds * 1000 && !ended; ++i) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended) << "the child outlived the program";
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_NE(child, 0) << "the child never started";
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
}  // namespace tempera
