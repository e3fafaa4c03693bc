/*
 * Names a signal as SIG plus glibc's abbreviation, or "signal N" when glibc has none.
 */
#include "tempera_internal/signal_name.h"

#include <cstring>

namespace tempera {

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}

}  // namespace tempera
