#include "files/output_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "answer/failure.h"
#include "answer/failure_codes.h"
#include "files/output_format.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tp::output_checks {
namespace {

[[noreturn]] void refuse(const std::string& text) { throw Failure(FailureKind::output, text, "output_path"); }

std::string quoted(const std::filesystem::path& path) { return "'" + tempera::quoted_path(path.native()) + "'"; }

// Whether this process may create entries in the directory `path`.
bool writable_directory(const std::filesystem::path& path) {
  return ::access(path.empty() ? "." : path.c_str(), W_OK | X_OK) == 0;
}

// The directory `directory` would be made in: its nearest existing ancestor
// must be a directory that takes new entries.
void check_directory(const std::filesystem::path& directory) {
  std::filesystem::path existing = directory;
  struct stat info {};
  while (!existing.empty() && ::stat(existing.c_str(), &info) != 0) {
    int error = errno;
    if (error != ENOENT && error != ENOTDIR)
      refuse("cannot use directory " + quoted(existing) + ": " + tempera::system_reason(error));
    std::filesystem::path parent = existing.parent_path();
    if (parent == existing) break;
    existing = parent;
  }
  if (existing.empty()) {
    existing = ".";
    if (::stat(".", &info) != 0) refuse("cannot use the working directory: " + tempera::system_reason(errno));
  }
  if (!S_ISDIR(info.st_mode))
    refuse("cannot create directory " + quoted(directory) + ": " + quoted(existing) + " is not a directory");
  if (!writable_directory(existing)) {
    refuse("cannot create files in " + quoted(existing) + ": " + tempera::system_reason(errno));
  }
}

}  // namespace
}  // namespace tp::output_checks

namespace tp {

tempera::ImageFormat check_output_path(const std::string& path) {
  const std::optional<tempera::ImageFormat> format = output_format_of(path);
  if (!format) output_checks::refuse(unsupported_format_text(path));
  std::filesystem::path target(path);
  std::filesystem::path directory = target.parent_path();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode))
      output_checks::refuse("cannot write " + output_checks::quoted(target) + ": it is a directory");
    if (::access(path.c_str(), W_OK) != 0 && !output_checks::writable_directory(directory)) {
      output_checks::refuse("cannot write " + output_checks::quoted(target) + ": " + tempera::system_reason(errno));
    }
    return *format;
  }
  output_checks::check_directory(directory);
  return *format;
}

}  // namespace tp
