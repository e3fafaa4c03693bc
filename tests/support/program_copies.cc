#include "support/program_copies.h"

#include <array>
#include <mutex>
#include <system_error>

#include "support/certificates.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// A hard link to the built program in a directory of its own: the program
// finds its trust file through /proc/self/exe, which a hard link keeps in the
// link's directory (a symbolic link would resolve to the build tree). Across
// file systems, a copy.
std::filesystem::path place_program(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto path = dir / "tp_grpc_client";
  std::error_code ec;
  std::filesystem::create_hard_link(TP_PROGRAM_PATH, path, ec);
  if (ec) std::filesystem::copy_file(TP_PROGRAM_PATH, path);
  return path;
}

}  // namespace

const std::filesystem::path& program(Trust trust) {
  static std::mutex mutex;
  static std::array<std::filesystem::path, 5> paths;
  std::lock_guard lock(mutex);
  auto& path = paths[static_cast<int>(trust)];
  if (!path.empty()) return path;
  switch (trust) {
    case Trust::kTestCa:
      path = place_program(process_temp_dir() / "ca");
      write_text_file(path.parent_path() / "ca_chain.pem", test_pki().ca_pem);
      break;
    case Trust::kNone:
      path = place_program(process_temp_dir() / "none");
      break;
    case Trust::kDirectory:
      path = place_program(process_temp_dir() / "dir");
      std::filesystem::create_directory(path.parent_path() / "ca_chain.pem");
      break;
    case Trust::kEmpty:
      path = place_program(process_temp_dir() / "empty");
      write_text_file(path.parent_path() / "ca_chain.pem", "");
      break;
    case Trust::kNoCertificate:
      path = place_program(process_temp_dir() / "nocert");
      write_text_file(path.parent_path() / "ca_chain.pem", "-----BEGIN PRIVATE KEY-----\nnot a certificate\n");
      break;
  }
  return path;
}

}  // namespace testing_support
