// SHA-256 digests (OpenSSL's libcrypto), as requests name reference blobs.
#pragma once

#include <string>
#include <string_view>

namespace tempera {

// The 32-byte digest of `data`.
std::string sha256(std::string_view data);

}  // namespace tempera
