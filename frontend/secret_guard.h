// Keeping a request's shared secret out of core files and out of reach of
// other processes of the same user.
#pragma once

#include <string_view>

namespace tp {

// Whether a request line may carry a shared secret: it holds the text
// "secret" (the member's name, in any letter case) or a "\u" escape, with
// which any member name may be written.
bool may_carry_secret(std::string_view line);

// Makes the process non-dumpable (no core file; its memory closed to
// debuggers and /proc readers without privilege) and its core-file limit 0,
// soft and hard. Failures are ignored: each step only takes away.
void guard_secret_memory();

}  // namespace tp
