// Throwaway TLS material made once per test process with the openssl command
// line: a CA, server certificates signed by it, and a self-signed one.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

struct TestPki {
  std::filesystem::path ca_file;  // PEM of the CA certificate
  std::string ca_pem;
  KeyPair localhost;      // signed by the CA, valid for DNS:localhost only
  KeyPair other_name;     // signed by the CA, valid for DNS:other.invalid only
  KeyPair self_signed;    // valid for DNS:localhost, signed by itself
  KeyPair expired;        // signed by the CA for DNS:localhost, valid in 2000 only
  KeyPair not_yet_valid;  // signed by the CA for DNS:localhost, valid from 2099 on
};

// Made on first use; aborts the test process when openssl fails.
const TestPki& test_pki();

}  // namespace testing_support
