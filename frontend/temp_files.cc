/*
 * Finds a writable temporary directory once per process and creates uniquely named files in it.
 * The search tries $TMPDIR, $TEMP and $TMP, then fixed paths, and turns each into an absolute
 * path. It keeps the first directory where a probe file can be created exclusively, written to and
 * removed. Both the probe and the output files come from create_exclusive, which draws random
 * names until the open no longer fails with EEXIST. system_temp_dir caches the result in a
 * function-local static, so a throw reaches the first caller and leaves the static unset, and a
 * later call searches again.
 */
#include "temp_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"

namespace tp {
namespace {

// The modulo in random_name uses sizeof minus 1 so the terminating NUL is never picked; with 37
// characters, a byte of 200 gives index 200 % 37 = 15, which is 'p'.
constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int kAttempts = 100;

std::string random_name(std::size_t length) {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so it is called until `length`
  // bytes are filled, retrying on EINTR.
  while (got < length) {
    ssize_t n = getrandom(bytes + got, length - got, 0);
    if (n < 0 && errno != EINTR) throw tempera::Error("no random bytes: " + tempera::system_reason(errno));
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += kNameCharacters[bytes[i] % (sizeof kNameCharacters - 1)];
  return name;
}

// Creates `directory`/prefix + random + suffix exclusively with mode 0600.
// Returns the path and the open descriptor, or the errno of the last try.
std::optional<std::pair<std::string, int>> create_exclusive(const std::string& directory, const std::string& prefix,
                                                            const std::string& suffix, int& error_number) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A slash is added only when `directory` lacks one, so "/tmp" and "/tmp/" both give
    // "/tmp/tpgen_" plus 8 characters plus ".png".
    std::string path = directory + (directory.ends_with("/") ? "" : "/") + prefix + random_name(8) + suffix;
    // O_EXCL makes the open fail on an existing name, so an existing file is never taken over; the
    // 0600 mode applies only to the new file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(path, fd);
    error_number = errno;
    // Only a name collision is worth another random name; other errors, such as a missing or
    // read-only directory, end the tries with errno kept.
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

bool usable(const std::string& directory) {
  int error_number = 0;
  auto probe = create_exclusive(directory, "tp-probe-", "", error_number);
  if (!probe) return false;
  // Creating the file is not enough; a short or failed write also rejects the directory.
  bool written = ::write(probe->second, "probe", 5) == 5;
  ::close(probe->second);
  ::unlink(probe->first.c_str());
  return written;
}

std::string find_system_temp_dir() {
  std::vector<std::string> candidates;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) candidates.emplace_back(value);
  }
  for (const char* fixed : {"/tmp", "/var/tmp", "/usr/tmp", "."}) candidates.emplace_back(fixed);
  for (const auto& candidate : candidates) {
    // The path is normalized before probing, so the returned directory is absolute.
    std::string directory = tempera::absolute_normal_path(candidate);
    if (usable(directory)) return directory;
  }
  throw tempera::Error(
      "no usable temporary directory among $TMPDIR, $TEMP, $TMP, /tmp, /var/tmp, /usr/tmp and the "
      "working directory");
}

}  // namespace

const std::string& system_temp_dir() {
  static const std::string directory = find_system_temp_dir();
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
  auto file = create_exclusive(directory, "tpgen_", ".png", error_number);
  if (!file) {
    throw tempera::Error("cannot create a temporary output file in '" + tempera::quoted_path(directory) +
                         "': " + tempera::system_reason(error_number));
  }
  ::close(file->second);
  return file->first;
}

}  // namespace tp
