/*
 * Loads the root certificates a channel trusts and settles on one of three outcomes. A readable
 * file with a certificate gives its PEM text. A missing or empty file gives gRPC's default roots
 * plus a note. A file with text but no certificate gives an unusable reason. holds_pem_certificate
 * checks only that OpenSSL can read a first certificate from the text.
 */
#include "trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <system_error>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/pem_roots.h"

namespace tempera::trust_roots {
namespace {

// The note begins with a space and a parenthesis so that it can follow failure details directly.
std::string default_roots_note(const std::filesystem::path& path, bool empty) {
  std::string why = empty ? "the trust file " + path.string() + " is empty" : "no trust file at " + path.string();
  return " (the system's root certificates were used: " + why + ")";
}

}  // namespace
}  // namespace tempera::trust_roots

namespace tempera {

bool holds_pem_certificate(const std::string& pem) {
  if (pem.size() > INT_MAX) return true;  // too big to check here; gRPC judges it
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return true;
  X509* certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
  // Only whether parsing succeeded matters; the certificate is freed at once, and X509_free
  // accepts null.
  X509_free(certificate);
  ERR_clear_error();  // leave nothing for gRPC to find in this thread's queue
  return certificate != nullptr;
}

TrustRoots load_trust_roots(const std::filesystem::path& path) {
  TrustRoots roots;
  if (path.empty()) return roots;
  std::error_code ec;
  // If the existence check itself fails, that counts as no file, so the default roots are used and
  // nothing is thrown.
  if (!std::filesystem::exists(path, ec)) {
    roots.unavailable_note = trust_roots::default_roots_note(path, false);
    return roots;
  }
  try {
    roots.pem = read_file(path);
  } catch (const Error& e) {
    // A resource cause is kept, and any other read failure becomes a trust failure.
    throw TrustError(std::string("trust file: ") + e.what(),
                     e.cause() == ErrorCause::resource ? ErrorCause::resource : ErrorCause::trust);
  }
  if (roots.pem.empty()) {
    roots.unavailable_note = trust_roots::default_roots_note(path, true);
  } else if (!holds_pem_certificate(roots.pem)) {
    roots.unusable = "the trust file " + path.string() + " holds no PEM certificate";
  }
  return roots;
}

}  // namespace tempera
