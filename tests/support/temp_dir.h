// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  // A fresh directory under `parent`.
  explicit TempDir(const std::filesystem::path& parent);
  // A fresh directory that does not lie under /tmp (in /var/tmp or /dev/shm).
  static TempDir outside_tmp();
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_text_file(const std::filesystem::path& path, const std::string& contents);

// A directory for what the whole test process shares (certificates, links to
// the program): made on first use under the system's temporary directory
// and removed with everything in it by remove_process_temp_dir(), which the
// tests' main calls after the last test.
const std::filesystem::path& process_temp_dir();
void remove_process_temp_dir();

}  // namespace testing_support
