#include "files/output_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "answer/failure.h"
#include "answer/failure_codes.h"
#include "files/output_format.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tp::output_checks {
namespace {

[[noreturn]] void refuse(const std::string& text) { throw Failure(FailureKind::output, text, "output_path"); }

std::string shown(const std::filesystem::path& path) { return "'" + tempera::quoted_path(path.native()) + "'"; }

// Whether this process may create entries in the directory `path`.
bool writable_directory(const std::filesystem::path& path) {
  return ::access(path.empty() ? "." : path.c_str(), W_OK | X_OK) == 0;
}

// Whether `path` names a directory by its form alone: it ends in "/", or
// its last part is "." or "..".
bool names_a_directory(std::string_view path) {
  if (path.ends_with('/')) return true;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return last == "." || last == "..";
}

// Whether `path` leads (links followed as the system follows them, those of
// /proc included) to the pipe, socket or file that carries this program's
// standard output or error: an image there would be mixed into the answer.
bool carries_the_answer(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  if (!S_ISFIFO(target.st_mode) && !S_ISSOCK(target.st_mode) && !S_ISREG(target.st_mode)) return false;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev && stream.st_ino == target.st_ino) return true;
  }
  return false;
}

// The directory `directory` would be made in: its nearest existing ancestor
// must be a directory that takes new entries.
void check_directory(const std::filesystem::path& directory) {
  std::filesystem::path existing = directory;
  struct stat info {};
  while (!existing.empty() && ::stat(existing.c_str(), &info) != 0) {
    int error = errno;
    if (error != ENOENT && error != ENOTDIR)
      refuse("cannot use directory " + shown(existing) + ": " + tempera::system_reason(error));
    struct stat link {};
    if (error == ENOENT && ::lstat(existing.c_str(), &link) == 0) {
      refuse("cannot create directory " + shown(directory) + ": " + shown(existing) + " is a symbolic link to nothing");
    }
    std::filesystem::path parent = existing.parent_path();
    if (parent == existing) break;
    existing = parent;
  }
  if (existing.empty()) {
    existing = ".";
    if (::stat(".", &info) != 0) refuse("cannot use the working directory: " + tempera::system_reason(errno));
  }
  if (!S_ISDIR(info.st_mode))
    refuse("cannot create directory " + shown(directory) + ": " + shown(existing) + " is not a directory");
  if (!writable_directory(existing)) {
    refuse("cannot create files in " + shown(existing) + ": " + tempera::system_reason(errno));
  }
}

// The file a symbolic link leads to, which does not exist yet: the run makes
// no directory for it, so its directory must take it as it is.
void check_link_to_new_file(const std::filesystem::path& path, const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // Only the system can follow it (a link of /proc to a pipe, a socket or a
    // deleted file): no new file can take its place.
    refuse("cannot write " + shown(path) + ": it leads to " + shown(target) + ", which no new file can replace");
  }
  const std::filesystem::path directory = target.parent_path();
  if (::stat(directory.empty() ? "." : directory.c_str(), &info) != 0) {
    refuse("cannot create " + shown(path) + ": the link leads into " + shown(directory) + ": " +
           tempera::system_reason(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    refuse("cannot create " + shown(path) + ": the link leads into " + shown(directory) + ", which is no directory");
  }
  if (!writable_directory(directory)) {
    refuse("cannot create files in " + shown(directory) + ": " + tempera::system_reason(errno));
  }
}

}  // namespace
}  // namespace tp::output_checks

namespace tp {

tempera::ImageFormat check_output_path(const std::string& path) {
  using output_checks::refuse;
  using output_checks::shown;
  const std::optional<tempera::ImageFormat> format = output_format_of(path);
  if (!format) refuse(unsupported_format_text(path));
  if (output_checks::names_a_directory(path)) {
    refuse("cannot write " + shown(path) + ": a name that ends in \"/\", \".\" or \"..\" is a directory");
  }
  if (output_checks::carries_the_answer(path)) {
    refuse("cannot write " + shown(path) + ": it is this program's standard output or error, which carry its answer");
  }
  // The file the links lead to, as the save follows them.
  std::filesystem::path target;
  try {
    target = tempera::link_target(path);
  } catch (const tempera::Error& e) {
    refuse(e.what());
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) refuse("cannot write " + shown(path) + ": it is a directory");
    if (S_ISSOCK(info.st_mode)) refuse("cannot write " + shown(path) + ": it is a socket");
    // The save refuses a file that opening it for writing would refuse.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      refuse("cannot write " + shown(path) + ": " + tempera::system_reason(errno));
    }
    return *format;
  }
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) refuse("cannot write " + shown(path) + ": " + tempera::system_reason(error));
  if (target != std::filesystem::path(path)) {
    output_checks::check_link_to_new_file(path, target);
    return *format;
  }
  output_checks::check_directory(std::filesystem::path(path).parent_path());
  return *format;
}

}  // namespace tp
