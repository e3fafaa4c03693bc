// SHA-256 digests (OpenSSL's libcrypto), as requests name reference blobs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tempera {

// The 32-byte digest of `data`.
std::string sha256(std::string_view data);

// The size of a digest, in bytes.
inline constexpr std::size_t kSha256Bytes = 32;

}  // namespace tempera
