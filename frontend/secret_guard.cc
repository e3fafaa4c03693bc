/*
 * Tests a request line for signs of a shared secret, and takes the process's memory out of core
 * files and debugger reach.
 */
#include "secret_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>

namespace tp {

bool may_carry_secret(std::string_view line) {
  constexpr std::string_view kName = "secret";
  // Only the line's character is lowered, so kName must stay lower case for the search to ignore
  // letter case.
  auto same_letter = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return std::search(line.begin(), line.end(), kName.begin(), kName.end(), same_letter) != line.end() ||
         line.find("\\u") != std::string_view::npos;
}

void guard_secret_memory() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace tp
