// Copies of the built tp_grpc_client in directories of their own, since the
// program looks for its trust file beside its own executable.
#pragma once

#include <filesystem>

namespace testing_support {

enum class Trust {
  kTestCa,     // ca_chain.pem holds the test CA
  kNone,       // no trust file
  kDirectory,  // ca_chain.pem is a directory
};

// The copy for that setup, made on first use.
const std::filesystem::path& program(Trust trust = Trust::kTestCa);

}  // namespace testing_support
