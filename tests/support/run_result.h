// What a run of the program leaves behind, whether the front end ran in this
// process or the program ran as a child process.
#pragma once

#include <string>

namespace testing_support {

struct RunResult {
  std::string out;     // every line it wrote (empty when it wrote to a given descriptor)
  std::string err;     // what it wrote to its error stream
  std::string unread;  // what it left of its input, in the pipe or not yet written
  int status = -1;     // its exit status; -1 when a process was ended by a signal or timed out
};

}  // namespace testing_support
