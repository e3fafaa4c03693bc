// Whether this test process runs with the sanitizers.
#pragma once

namespace testing_support {

// True when the sanitizers' runtime is linked in (a sanitizer build).
bool sanitized();

}  // namespace testing_support
