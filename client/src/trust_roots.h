// The root certificates a channel trusts: the trust file's PEM text, or
// gRPC's default roots (the system's) when there is no trust file to use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tempera {

struct TrustRoots {
  // The PEM text of the roots; empty for gRPC's default roots.
  std::string pem;
  // When the default roots are used because the trust file is missing or
  // empty: a note for the details of UNAVAILABLE failures, saying so and
  // naming the path. Empty otherwise.
  std::string unavailable_note;
  // When the file has text but no PEM certificate in it: the details with
  // which every call on the channel fails (UNAVAILABLE), naming the file.
  std::optional<std::string> unusable;
};

// Reads the trust file at `path`; an empty path means that none was looked
// for. Throws tempera::TrustError ("trust file: ...") when something is at the
// path but cannot be read.
TrustRoots load_trust_roots(const std::filesystem::path& path);

}  // namespace tempera
