/*
 * Computes the raw SHA-256 digest of a byte string with OpenSSL's one-shot EVP_Digest, and turns a
 * failed digest into a resource error.
 */
#include "tempera_internal/sha256.h"

#include <openssl/evp.h>

#include "tempera/error.h"

namespace tempera {

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 digest failed", ErrorCause::resource);
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tempera
