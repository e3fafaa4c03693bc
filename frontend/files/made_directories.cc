/*
 * Notes which directories of `directory`'s path were missing, makes them, and removes them again
 * on destruction unless keep() was called. Given an existing /a and the path /a/b/c, it notes
 * /a/b/c then /a/b.
 */
#include "files/made_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tempera_internal/file_io.h"

namespace tp {

MadeDirectories::MadeDirectories(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = directory; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    // The walk stops at the first path that exists, or at any lstat error other than ENOENT.
    if (::lstat(at.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(at);
    // At the root, parent_path is the path itself, which ends the loop.
    if (at.parent_path() == at) break;
  }
  tempera::make_directories(directory);
  // Set only after make_directories returns without throwing.
  made_ = std::move(missing);
}

MadeDirectories::~MadeDirectories() {
  for (const std::filesystem::path& directory : made_) {
    // The first rmdir that fails, for example on a directory that is not empty, leaves it and
    // every shallower directory in place.
    if (::rmdir(directory.c_str()) != 0) break;
  }
}

}  // namespace tp
