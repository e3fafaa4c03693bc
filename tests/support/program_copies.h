// The built tp_grpc_client placed in directories of their own (hard links
// where possible), since the program looks for its trust file beside its own
// executable.
#pragma once

#include <filesystem>

namespace testing_support {

enum class Trust {
  kTestCa,         // ca_chain.pem holds the test CA
  kNone,           // no trust file
  kDirectory,      // ca_chain.pem is a directory
  kEmpty,          // ca_chain.pem is empty
  kNoCertificate,  // ca_chain.pem holds text but no certificate
};

// The program for that setup, placed on first use in the process's
// temporary directory.
const std::filesystem::path& program(Trust trust = Trust::kTestCa);

}  // namespace testing_support
