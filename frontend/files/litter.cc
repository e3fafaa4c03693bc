/*
 * Sweeps the files a killed run leaves behind, by telling from each name whether it belongs to
 * this program. The owner's process id is parsed from the name, either by
 * tempera::replacement_file_owner or by view_owner. A file is removed only when that process no
 * longer exists, the entry is a regular file and it was last changed more than kLitterAge ago. A
 * process-wide set guarded by a mutex limits each directory to one sweep per process.
 * view_name_prefix gives the start that this process's own view links must carry to be recognised
 * later.
 */
#include "files/litter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "tempera_internal/file_io.h"

namespace tp::litter {
namespace {

constexpr std::string_view kViewStart = ".tpview_";
constexpr std::size_t kViewRandom = 8;  // as staged_images.cc draws them
// The random part is 8 characters, each a lower-case letter or a digit.
constexpr std::string_view kViewAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// The process that made the view link `name` (".tpview_<pid>_XXXXXXXX<ext>"),
// or nullopt for a name of another form.
std::optional<pid_t> view_owner(std::string_view name) {
  // ".tpview_123_ab12cd34.png" and ".tpview_123_ab12cd34" both give owner 123. An empty id, an id
  // of 0, an upper-case random part, or text after the random part that does not start with '.'
  // gives nullopt.
  if (!name.starts_with(kViewStart)) return std::nullopt;
  name.remove_prefix(kViewStart.size());
  const std::size_t underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) return std::nullopt;
  pid_t owner = 0;
  // The id must fill everything up to the underscore. The owner <= 0 test rejects a negative
  // number, which from_chars accepts for a signed type.
  auto [end, error] = std::from_chars(name.data(), name.data() + underscore, owner);
  if (error != std::errc() || end != name.data() + underscore || owner <= 0) return std::nullopt;
  std::string_view rest = name.substr(underscore + 1);
  if (rest.size() < kViewRandom ||
      rest.substr(0, kViewRandom).find_first_not_of(kViewAlphabet) != std::string_view::npos)
    return std::nullopt;
  rest.remove_prefix(kViewRandom);
  if (!rest.empty() && !rest.starts_with('.')) return std::nullopt;
  return owner;
}

// Whether no process has the id `pid` (one that exists but belongs to
// another user still counts as there).
bool gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Returns true only the first time a given path is seen in this process. The mutex lets threads
// call it together.
bool first_look(const std::filesystem::path& directory) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> seen;
  std::lock_guard lock(mutex);
  return seen.insert(directory).second;
}

}  // namespace
}  // namespace tp::litter

namespace tp {

std::string view_name_prefix() { return std::string(litter::kViewStart) + std::to_string(::getpid()) + "_"; }

void remove_litter(const std::filesystem::path& directory) {
  try {
    const std::filesystem::path where = directory.empty() ? "." : directory;
    if (!litter::first_look(where)) return;
    // Works through one directory descriptor, so stat and unlink act on the entries of the
    // directory that was read.
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
      ::close(fd);
      return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      // Both name forms start with '.', so any other entry is skipped before parsing.
      if (!name.starts_with('.')) continue;
      std::optional<pid_t> owner = tempera::replacement_file_owner(name);
      if (!owner) owner = litter::view_owner(name);
      if (!owner || !litter::gone(*owner)) continue;
      struct stat info {};
      // AT_SYMLINK_NOFOLLOW inspects a link itself, and the regular-file test then skips it.
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
      const auto changed =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
      // A file changed 30 s ago stays even if its owner is dead. Only files older than kLitterAge
      // are removed.
      if (now - changed <= kLitterAge) continue;
      (void)::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(entries);
  } catch (...) {
    // Memory for the bookkeeping ran out: the litter waits for another run.
  }
}

}  // namespace tp
