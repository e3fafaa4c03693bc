/*
 * Picks the process's temporary directory by probing candidates in order: each must take a new
 * file, written and then removed. The first that passes is kept for the life of the process. It
 * heads the roots a reference image may lie under, and fresh output files are created in it under
 * unique names, exclusively and with mode 0600.
 */
#include "files/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "tempera_internal/unique_file.h"

namespace tp::temp_files {
namespace {

// "tpgen_XXXXXXXX.png": eight characters from a-z, 0-9 and "_".
constexpr tempera::UniqueName kOutputName{"tpgen_", ".png", 8, "abcdefghijklmnopqrstuvwxyz0123456789_"};
constexpr tempera::UniqueName kProbeName{"tp-probe-", ""};

// Usable only if a probe file can be created and all five bytes written; the probe is closed and
// unlinked whatever the outcome.
bool usable(const std::string& directory) {
  int error_number = 0;
  auto probe = tempera::create_unique_file(directory, kProbeName, 0600, error_number);
  if (!probe) return false;
  constexpr std::string_view kProbeBytes = "probe";
  bool written = ::write(probe->fd, kProbeBytes.data(), kProbeBytes.size()) == static_cast<ssize_t>(kProbeBytes.size());
  ::close(probe->fd);
  ::unlink(probe->path.c_str());
  return written;
}

std::string find_system_temp_dir() {
  std::vector<std::string> candidates;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    // Unset or empty variables are skipped. Each candidate is made absolute and normalised before
    // probing, so "." becomes the working directory.
    if (value && *value) candidates.emplace_back(value);
  }
  for (const char* fixed : {"/tmp", "/var/tmp", "/usr/tmp", "."}) candidates.emplace_back(fixed);
  for (const auto& candidate : candidates) {
    std::string directory = tempera::absolute_normal_path(candidate);
    if (usable(directory)) return directory;
  }
  throw tempera::Error(
      "no usable temporary directory among $TMPDIR, $TEMP, $TMP, /tmp, /var/tmp, /usr/tmp and the "
      "working directory",
      tempera::ErrorCause::file_access);
}

}  // namespace
}  // namespace tp::temp_files

namespace tp {

const std::string& system_temp_dir() {
  // A function-local static: the search runs on the first call only, and if it throws, a later
  // call searches again.
  static const std::string directory = temp_files::find_system_temp_dir();
  return directory;
}

std::vector<std::string> temp_roots() { return temp_roots(system_temp_dir()); }

std::vector<std::string> temp_roots(const std::string& temp_dir) {
  return {tempera::absolute_normal_path(temp_dir), "/tmp",
          tempera::absolute_normal_path(tempera::expand_home("~/Library/Caches"))};
}

std::string create_temp_output_file() { return create_temp_output_file(system_temp_dir()); }

std::string create_temp_output_file(const std::string& directory) {
  int error_number = 0;
  auto file = tempera::create_unique_file(directory, temp_files::kOutputName, 0600, error_number);
  if (!file) {
    throw tempera::Error("cannot create a temporary output file in '" + tempera::quoted_path(directory) +
                             "': " + tempera::system_reason(error_number),
                         tempera::file_failure_cause(error_number));
  }
  ::close(file->fd);
  return file->path.native();
}

}  // namespace tp
