// The codes of failure answers: a closed list, each with what a host can do
// about it. A local failure has one of the lower-case kinds below, each
// asking for a different action; a failed remote call gives its gRPC status
// name, as the client library names it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tp {

// The local kinds, in the order "describe" lists them.
enum class FailureKind : std::uint8_t {
  invalid_request,
  invalid_setting,
  reference_image,
  output,
  server_image,
  no_images,
  no_recipe,
  missing_files,
  trust,
  shared_secret,
  interrupted,
  system,
};

// A failure answer's "code": a local kind, or the status of a failed remote
// call. A plain value.
class FailureCode {
 public:
  // A local kind is a code of its own.
  constexpr FailureCode(FailureKind kind) noexcept : index_(static_cast<std::uint8_t>(kind)) {}

  // The code of a remote call that failed with gRPC status `status` (an
  // enumerator whose value is gRPC's number: CANCELLED is 1,
  // UNAUTHENTICATED 16); OK and numbers outside that list give UNKNOWN.
  template <typename Status>
  static constexpr FailureCode of_status(Status status) noexcept {
    return of_status_number(static_cast<int>(status));
  }

  // "invalid_request", ..., "system"; "CANCELLED", ..., "UNAUTHENTICATED".
  std::string_view name() const noexcept;
  // One line: what the failure means and what a host can do about it.
  std::string_view action() const noexcept;
  // Whether the same request, sent again unchanged, may succeed: a signal,
  // a refused resource and the remote statuses that tempera::retryable
  // names (UNAVAILABLE, DEADLINE_EXCEEDED, RESOURCE_EXHAUSTED, ...); the
  // other codes ask for a change first.
  bool retry() const noexcept;

  friend constexpr bool operator==(FailureCode, FailureCode) noexcept = default;

 private:
  static constexpr int kLocalKinds = static_cast<int>(FailureKind::system) + 1;
  static constexpr int kStatuses = 16;  // CANCELLED (1) to UNAUTHENTICATED (16)

  constexpr explicit FailureCode(int index) noexcept : index_(static_cast<std::uint8_t>(index)) {}
  static constexpr FailureCode of_status_number(int status) noexcept {
    constexpr int kUnknown = 2;
    return FailureCode(kLocalKinds - 1 + (status >= 1 && status <= kStatuses ? status : kUnknown));
  }

  friend std::span<const FailureCode> every_failure_code();

  std::uint8_t index_;  // the local kinds first, then the statuses in gRPC's order
};

// Every code a failure answer may carry, in the order "describe" lists them:
// the local kinds, then the gRPC status names (all but OK).
std::span<const FailureCode> every_failure_code();

}  // namespace tp
