/*
 * Makes uniquely named directories with mkdtemp and removes each recursively when its owner is
 * destroyed, and keeps one directory shared by the whole process, made on first use and removed
 * when reset.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "tp-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern then holds the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
  path_ = pattern;
}

TempDir TempDir::outside_tmp() {
  for (const char* parent : {"/var/tmp", "/dev/shm"}) {
    std::error_code ec;
    auto real = std::filesystem::canonical(parent, ec);
    // canonical resolves links, so a parent that is /tmp or lies under it is skipped even under
    // another name.
    if (ec || real == "/tmp" || real.string().starts_with("/tmp/")) continue;
    try {
      return TempDir(real);
    } catch (const std::runtime_error&) {
    }
  }
  throw std::runtime_error("no writable directory outside /tmp");
}

TempDir::~TempDir() {
  // A moved-from TempDir has an empty path and owns nothing to remove.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_text_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {
std::optional<TempDir>& process_dir() {
  static std::optional<TempDir> dir;
  return dir;
}
}  // namespace

const std::filesystem::path& process_temp_dir() {
  auto& dir = process_dir();
  if (!dir) dir.emplace();
  return dir->path();
}

void remove_process_temp_dir() { process_dir().reset(); }

}  // namespace testing_support
