/*
 * Turns the first stop request, from a signal or the deadline, into a stop on the token plus one
 * write to the eventfd, so threads blocked in poll() wake.
 */
#include "interruption.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tempera_internal/signal_name.h"

namespace tp {

Interruption::Interruption() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interruption::~Interruption() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Interruption::request(int signal) noexcept {
  int none = 0;
  if (signal <= 0) return;
  // The exchange from 0 keeps only the first signal; later ones return at once, so failure_text
  // names the first.
  if (!signal_.compare_exchange_strong(none, signal)) return;
  source_.request_stop();
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void Interruption::expire() noexcept {
  if (expired_.exchange(true)) return;
  source_.request_stop();
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

std::string Interruption::failure_text() const { return "Cancelled by " + tempera::signal_name(signal_.load()); }

}  // namespace tp
