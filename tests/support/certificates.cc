#include "support/certificates.h"

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"
#include "tempera_internal/file_io.h"

namespace testing_support {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("certificate setup failed: " + command);
  }
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

KeyPair signed_by_ca(const std::filesystem::path& dir, const std::string& name, const std::string& dns) {
  auto key = dir / (name + ".key"), csr = dir / (name + ".csr"), crt = dir / (name + ".crt");
  auto ext = dir / (name + ".ext");
  write_text_file(ext, "subjectAltName=DNS:" + dns + "\nbasicConstraints=CA:FALSE\n");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + dns + " -keyout " +
      quoted(key) + " -out " + quoted(csr));
  run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(dir / "ca.crt") + " -CAkey " + quoted(dir / "ca.key") +
      " -CAcreateserial -days 2 -extfile " + quoted(ext) + " -out " + quoted(crt));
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
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = [] {
    auto dir = process_temp_dir() / "pki";
    std::filesystem::create_directory(dir);
    return make_pki(dir);
  }();
  return pki;
}

}  // namespace testing_support
