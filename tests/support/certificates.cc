/*
 * Builds throwaway TLS material by running the openssl command line: a self-signed CA, leaf
 * certificates it signs, a self-signed localhost certificate, and two CA-signed certificates dated
 * in the past and the future. make_pki must create ca.crt and ca.key first, since every CA-signed
 * step reads them from the same directory. test_pki runs it once into a "pki" subdirectory of the
 * process temp dir and hands every later caller the same object. Each openssl step throws on a
 * nonzero exit.
 */
#include "support/certificates.h"

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"
#include "tempera_internal/file_io.h"

namespace testing_support {
namespace {

void run(const std::string& command) {
  // Output is discarded, so a failure shows only as the thrown command text.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("certificate setup failed: " + command);
  }
}

// Single quotes keep a path with spaces as one shell argument.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

KeyPair signed_by_ca(const std::filesystem::path& dir, const std::string& name, const std::string& dns) {
  auto key = dir / (name + ".key"), csr = dir / (name + ".csr"), crt = dir / (name + ".crt");
  auto ext = dir / (name + ".ext");
  // The extension file gives the certificate its DNS name and marks it as no CA.
  write_text_file(ext, "subjectAltName=DNS:" + dns + "\nbasicConstraints=CA:FALSE\n");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + dns + " -keyout " +
      quoted(key) + " -out " + quoted(csr));
  run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(dir / "ca.crt") + " -CAkey " + quoted(dir / "ca.key") +
      " -CAcreateserial -days 2 -extfile " + quoted(ext) + " -out " + quoted(crt));
  return {tempera::read_file(crt), tempera::read_file(key)};
}

// A certificate for DNS:localhost signed by the CA and valid from `start` to
// `end` (as openssl ca takes them: YYYYMMDDHHMMSSZ).
KeyPair dated_by_ca(const std::filesystem::path& dir, const std::string& name, const std::string& start,
                    const std::string& end) {
  auto key = dir / (name + ".key"), csr = dir / (name + ".csr"), crt = dir / (name + ".crt");
  // openssl ca needs a config, a database and a serial file. Each certificate gets its own, so the
  // expired and future certificates share no state.
  auto ext = dir / (name + ".ext"), config = dir / (name + ".cnf"), db = dir / (name + ".db");
  write_text_file(ext, "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  write_text_file(db, "");
  write_text_file(dir / (name + ".serial"), "01\n");
  write_text_file(config, "[ca]\ndefault_ca = d\n[d]\ndatabase = " + db.string() + "\nnew_certs_dir = " + dir.string() +
                              "\nserial = " + (dir / (name + ".serial")).string() +
                              "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
      quoted(key) + " -out " + quoted(csr));
  // openssl ca is used here because -startdate and -enddate can place the validity window in the
  // past or the future, which the -days of the other steps cannot.
  run("openssl ca -batch -notext -config " + quoted(config) + " -cert " + quoted(dir / "ca.crt") + " -keyfile " +
      quoted(dir / "ca.key") + " -in " + quoted(csr) + " -out " + quoted(crt) + " -startdate " + start + " -enddate " +
      end + " -extfile " + quoted(ext));
  return {tempera::read_file(crt), tempera::read_file(key)};
}

TestPki make_pki(const std::filesystem::path& dir) {
  TestPki pki;
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=tp-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -keyout " +
      quoted(dir / "ca.key") + " -out " + quoted(dir / "ca.crt"));
  pki.ca_file = dir / "ca.crt";
  pki.ca_pem = tempera::read_file(pki.ca_file);
  pki.localhost = signed_by_ca(dir, "localhost", "localhost");
  pki.other_name = signed_by_ca(dir, "other", "other.invalid");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost -keyout " +
      quoted(dir / "self.key") + " -out " + quoted(dir / "self.crt"));
  pki.self_signed = {tempera::read_file(dir / "self.crt"), tempera::read_file(dir / "self.key")};
  pki.expired = dated_by_ca(dir, "expired", "20000101000000Z", "20010101000000Z");
  pki.not_yet_valid = dated_by_ca(dir, "future", "20990101000000Z", "20991231000000Z");
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  // A function-local static is initialized once, even when the first calls happen concurrently.
  static const TestPki pki = [] {
    auto dir = process_temp_dir() / "pki";
    std::filesystem::create_directory(dir);
    return make_pki(dir);
  }();
  return pki;
}

}  // namespace testing_support
