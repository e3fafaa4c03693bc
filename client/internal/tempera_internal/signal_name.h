// A signal's name as messages print it.
#pragma once

#include <string>

namespace tempera {

// "SIGTERM" for SIGTERM; "signal 40" for a number without a name.
std::string signal_name(int signal);

}  // namespace tempera
