#include "support/program_copies.h"

#include <array>

#include "support/certificates.h"
#include "support/temp_dir.h"

namespace testing_support {

const std::filesystem::path& program(Trust trust) {
  static TempDir* base = new TempDir();  // lives as long as the process
  static const auto copies = [] {
    std::array<std::filesystem::path, 3> paths;
    const char* names[] = {"ca", "none", "dir"};
    for (int i = 0; i < 3; ++i) {
      auto dir = *base / names[i];
      std::filesystem::create_directories(dir);
      paths[i] = dir / "tp_grpc_client";
      std::filesystem::copy_file(TP_PROGRAM_PATH, paths[i]);
    }
    write_text_file(paths[0].parent_path() / "ca_chain.pem", test_pki().ca_pem);
    std::filesystem::create_directory(paths[2].parent_path() / "ca_chain.pem");
    return paths;
  }();
  return copies[static_cast<int>(trust)];
}

}  // namespace testing_support
