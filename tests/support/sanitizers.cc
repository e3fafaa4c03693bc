#include "support/sanitizers.h"

// Defined by the sanitizers' runtime, when it is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace testing_support {

bool sanitized() { return __sanitizer_set_death_callback != nullptr; }

}  // namespace testing_support
