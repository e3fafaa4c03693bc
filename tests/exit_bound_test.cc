// The end of the process after the answer, in a child of the test: a
// cleanup that never ends is cut off at the bound, and a watched signal ends
// it at once, with the answer's status either way.
#include "exit_bound.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace tp::exit_bound_test {

using namespace std::chrono_literals;

// The signals as the signal watch leaves them: blocked.
sigset_t blocked_term() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

[[noreturn]] void clean_up_for_ever() {
  for (;;) ::pause();
}

TEST(ExitBoundDeathTest, ACleanupThatHangsEndsAtTheBoundWithTheAnswersStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int status : {0, 1}) {
    EXPECT_EXIT(
        {
          bound_the_exit(status, 50ms, blocked_term());
          clean_up_for_ever();
        },
        testing::ExitedWithCode(status), "");
  }
}

// The bound is an hour: only the signal can end the child in time.
TEST(ExitBoundDeathTest, ASignalAfterTheAnswerEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bound_the_exit(3, 1h, blocked_term());
        ::kill(::getpid(), SIGTERM);
        clean_up_for_ever();
      },
      testing::ExitedWithCode(3), "");
  // One that came in before, while no thread waited for it (sent to this
  // thread: the test's process may have others that do not block it).
  EXPECT_EXIT(
      {
        const sigset_t set = blocked_term();
        ::pthread_kill(::pthread_self(), SIGTERM);
        bound_the_exit(4, 1h, set);
        clean_up_for_ever();
      },
      testing::ExitedWithCode(4), "");
}

}  // namespace tp::exit_bound_test
