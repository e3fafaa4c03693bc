/*
 * Gives each FailureCode its name, host action and retry flag by its index. Indices 0 to 11 are
 * the local kinds in kLocalNames order. From 12 on they are the gRPC statuses CANCELLED to
 * UNAUTHENTICATED, index 12 meaning status 1, so OK has no code. The static_asserts keep the
 * tables in step with FailureKind and StatusCode, and every_failure_code lists all 28 codes.
 */
#include "answer/failure_codes.h"

#include <array>
#include <utility>

#include "tempera/error.h"

namespace tp::failure_codes {
namespace {

// Position here is the index. The table's length must be FailureKind::system plus one, which is
// checked below.
constexpr std::string_view kLocalNames[] = {
    "invalid_request", "invalid_setting", "reference_image", "output",        "server_image", "no_images",
    "no_recipe",       "missing_files",   "trust",           "shared_secret", "interrupted",  "system",
};

// Whether a request that failed with each local kind may succeed when sent
// again unchanged.
constexpr bool kLocalRetry[] = {
    false,  // invalid_request
    false,  // invalid_setting
    false,  // reference_image
    false,  // output
    false,  // server_image
    false,  // no_images
    false,  // no_recipe
    false,  // missing_files
    false,  // trust
    false,  // shared_secret
    true,   // interrupted
    true,   // system
};

// What a host can do, for each code in every_failure_code() order.
constexpr std::string_view kActions[] = {
    // The local kinds.
    "the request line, its JSON or a member (its name, type or value) is wrong: fix the member \"field\" names",
    "a \"config\" key or value is wrong: fix the setting \"field\" names",
    "the reference image is refused, missing or unreadable: give another image or path",
    "the output path cannot take the images (its directory, its extension, no room): choose another path or make "
    "room",
    "the server sent an image this program cannot use: try other settings or report it",
    "the generation ended without an image: change the settings or prompt and try again",
    "the image file holds no recipe: choose a picture written with \"embed_settings\"",
    "the server lacks a file the settings name: install it there or choose another one",
    "the certificates the connection trusts cannot serve (trust file, CA file, TLS name): fix them",
    "the server says the shared secret is missing or wrong: give the right one",
    "a signal ended the run: run the request again if it is still wanted",
    "the machine refused a resource (memory, file descriptors, a process, standard output): retry later",
    // The gRPC statuses, from CANCELLED to UNAUTHENTICATED.
    "the server cancelled the call: try again",
    "the server failed without saying why: try again, or look at the server",
    "the server refused the request's contents: change the settings",
    "no answer within \"timeout\": allow more time or try again later",
    "the server lacks what the request names: choose another model or file",
    "the server holds what the request would create: change the request",
    "the server refuses this client: check its access settings",
    "a message or the server's resources passed a limit: ask for less, or try again later",
    "the server is not in a state to do this: fix its state, then try again",
    "the server abandoned the call: try again",
    "a value lies outside what the server accepts: change the settings",
    "the server does not offer this call: use a server that does",
    "the server or its reply is broken: look at the server, or report it",
    "the server cannot be reached (not running, wrong address, TLS handshake): start it or fix the address, then "
    "try again",
    "data was lost or corrupted on the way: try again",
    "the server does not accept this client's credentials: fix them",
};

constexpr std::size_t kLocalKinds = std::size(kLocalNames);
// Ties the count of names to the value of system, the last local kind.
static_assert(kLocalKinds == static_cast<std::size_t>(FailureKind::system) + 1);
static_assert(std::size(kLocalRetry) == kLocalKinds);
// kActions holds one action per status from 1 to 16, and this pins UNAUTHENTICATED at 16 so that
// the count holds.
static_assert(static_cast<int>(tempera::StatusCode::UNAUTHENTICATED) == 16);
static_assert(std::size(kActions) == kLocalKinds + 16);

}  // namespace
}  // namespace tp::failure_codes

namespace tp {

std::string_view FailureCode::name() const noexcept {
  // Past the local kinds, the index maps to a status: index 21 gives 21 - 12 + 1 = 10, ABORTED.
  if (index_ < failure_codes::kLocalKinds) return failure_codes::kLocalNames[index_];
  // The library's name of the status.
  return tempera::status_code_name(static_cast<tempera::StatusCode>(index_ - failure_codes::kLocalKinds + 1));
}

// kActions covers both ranges, so the index picks from it directly.
std::string_view FailureCode::action() const noexcept { return failure_codes::kActions[index_]; }

bool FailureCode::retry() const noexcept {
  if (index_ < failure_codes::kLocalKinds) return failure_codes::kLocalRetry[index_];
  // Statuses defer to tempera::retryable, while the local table marks only interrupted and system
  // as worth a retry.
  return tempera::retryable(static_cast<tempera::StatusCode>(index_ - failure_codes::kLocalKinds + 1));
}

std::span<const FailureCode> every_failure_code() {
  // Builds FailureCode(0) to FailureCode(27) once, at compile time, one per kActions entry; the
  // span views that static array.
  static constexpr auto kCodes = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<FailureCode, sizeof...(Index)>{FailureCode(static_cast<int>(Index))...};
  }
  (std::make_index_sequence<std::size(failure_codes::kActions)>());
  return kCodes;
}

}  // namespace tp
