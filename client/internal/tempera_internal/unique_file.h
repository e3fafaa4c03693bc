// New files under names nobody has: random characters from the system's
// random source, the file made exclusively, another name tried while one is
// taken.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tempera {

// `length` characters drawn from `alphabet` with the system's random source
// (mixed from the clock and the process id where it has none).
std::string random_text(std::size_t length, std::string_view alphabet);

// What create_unique_file made: its path and a descriptor open for reading
// and writing.
struct UniqueFile {
  std::filesystem::path path;
  int fd = -1;
};

// How a unique name is made: `directory`/<prefix><random><suffix>.
struct UniqueName {
  std::string_view prefix;
  std::string_view suffix;
  std::size_t random_length = 8;
  std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

  // The name with new random characters.
  std::filesystem::path draw(const std::filesystem::path& directory) const;
};

// Creates a new file named as `name` says, exclusively and without
// following a symbolic link at its name, with `mode` (less the umask);
// tries another name while one is taken, a bounded number of times. Returns
// nullopt, with `error` set to the errno of the last try, when none could
// be made.
std::optional<UniqueFile> create_unique_file(const std::filesystem::path& directory, const UniqueName& name,
                                             mode_t mode, int& error);

}  // namespace tempera
