// What a descriptor gives, read in full.
#pragma once

#include <string>

namespace testing_support {

// Reads `fd` until it gives no more: its end, or nothing yet for a
// descriptor that does not wait.
std::string read_to_end(int fd);

}  // namespace testing_support
