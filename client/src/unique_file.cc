#include "tempera_internal/unique_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace tempera::unique_file {
namespace {

// A name is drawn again at most this often while the names drawn are taken.
constexpr int kUniqueNameAttempts = 100;

// Fills `bytes` from the system's random source; from the clock and the
// process id where that has nothing to give (a name needs to be unlikely,
// not secret: the file is made exclusively either way).
void fill_random(unsigned char* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes + got, count - got, GRND_NONBLOCK);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == count) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  for (std::size_t i = got; i < count; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<unsigned char>(state >> 33);
  }
}

}  // namespace
}  // namespace tempera::unique_file

namespace tempera {

std::string random_text(std::size_t length, std::string_view alphabet) {
  std::vector<unsigned char> bytes(length);
  unique_file::fill_random(bytes.data(), bytes.size());
  std::string text;
  text.reserve(length);
  for (unsigned char byte : bytes) text += alphabet[byte % alphabet.size()];
  return text;
}

std::filesystem::path UniqueName::draw(const std::filesystem::path& directory) const {
  std::string name(prefix);
  name += random_text(random_length, alphabet);
  name += suffix;
  return directory / name;
}

std::optional<UniqueFile> create_unique_file(const std::filesystem::path& directory, const UniqueName& name,
                                             mode_t mode, int& error) {
  for (int attempt = 0; attempt < unique_file::kUniqueNameAttempts; ++attempt) {
    std::filesystem::path path = name.draw(directory);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFile{std::move(path), fd};
    error = errno;
    if (error != EEXIST) break;
  }
  return std::nullopt;
}

}  // namespace tempera
