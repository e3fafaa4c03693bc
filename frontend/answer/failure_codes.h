// The codes of failure answers: a closed list, each with what a host can do
// about it. A failed remote call gives its gRPC status name; a local failure
// one of the lower-case kinds below, each asking for a different action.
#pragma once

#include <span>
#include <string_view>

namespace tp {

namespace failure_code {
inline constexpr std::string_view invalid_request = "invalid_request";
inline constexpr std::string_view invalid_setting = "invalid_setting";
inline constexpr std::string_view reference_image = "reference_image";
inline constexpr std::string_view output = "output";
inline constexpr std::string_view server_image = "server_image";
inline constexpr std::string_view no_images = "no_images";
inline constexpr std::string_view missing_files = "missing_files";
inline constexpr std::string_view trust = "trust";
inline constexpr std::string_view shared_secret = "shared_secret";
inline constexpr std::string_view interrupted = "interrupted";
inline constexpr std::string_view system = "system";
}  // namespace failure_code

struct FailureCode {
  std::string_view code;
  std::string_view action;  // one line: what it means and what a host can do
};

// Every code a failure answer may carry: the local kinds, then the gRPC
// status names (all but OK).
std::span<const FailureCode> failure_codes();

// Whether `code` is in failure_codes().
bool is_failure_code(std::string_view code);

}  // namespace tp
