// The directories a run makes for its output path, taken away again when
// the run fails.
#pragma once

#include <filesystem>
#include <vector>

namespace tp {

class MadeDirectories {
 public:
  // Makes `directory` with every missing ancestor, as
  // tempera::make_directories does (and throwing as it does), and notes
  // those that were missing.
  explicit MadeDirectories(const std::filesystem::path& directory);
  // Removes the directories it made, the deepest first, unless keep() was
  // called; one that is not empty (again) stays, and so do its ancestors.
  ~MadeDirectories();
  MadeDirectories(const MadeDirectories&) = delete;
  MadeDirectories& operator=(const MadeDirectories&) = delete;

  // The run succeeded: the directories stay.
  void keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // the deepest first
};

}  // namespace tp
