// The message of an exception that a call throws, for tests that compare it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// The message of the `E` that `call` throws; none when it returns. Any other
// exception passes through.
template <typename E>
std::optional<std::string> thrown_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace testing_support
