// write_file and FileReplacement: a whole file replaced through a new file
// beside it.
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "file_failure.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace tempera {
namespace {

namespace fs = std::filesystem;
using internal::throw_file_error;

constexpr int kMaxLinkHops = 40;  // as the kernel allows in one path
constexpr int kNameAttempts = 100;
constexpr std::string_view kTempMarker = ".tp-";
constexpr std::size_t kRandomCharacters = 6;

// The path that the chain of symbolic links at `path` ends at (`path` itself
// when it is none). A link's relative text is taken from the link's own
// directory.
fs::path follow_links(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
    if (n < 0) throw_file_error("cannot follow the link", path, errno);
    text.resize(static_cast<std::size_t>(n));
    fs::path next(text);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw_file_error("cannot follow the link", path, ELOOP);
}

// Letters and digits drawn from the system's random source (the clock where
// that fails).
std::string random_characters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomCharacters];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(::getpid());
    for (auto& byte : bytes) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(state >> 33);
    }
  }
  std::string text;
  for (unsigned char byte : bytes) text += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return text;
}

// ".<name>.tp-XXXXXX" beside `target`, the name cut (between characters)
// where the whole would pass the longest name a directory holds.
fs::path temp_path_beside(const fs::path& target) {
  std::string name = target.filename().native();
  const std::size_t room = NAME_MAX - 1 - kTempMarker.size() - kRandomCharacters;
  if (name.size() > room) {
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return target.parent_path() / ("." + name + std::string(kTempMarker) + random_characters());
}

// Writes all of `contents` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a descriptor that takes nothing
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The old way, for what is not a regular file: open, truncate, write.
void write_in_place(const fs::path& path, std::string_view contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_file_error("cannot create", path, errno);
  if (int error = write_all(fd, contents)) {
    ::close(fd);
    throw_file_error("cannot write", path, error);
  }
  if (::close(fd) != 0) throw_file_error("cannot write", path, errno);
}

// A new file beside `target` and its descriptor, made exclusively with
// `mode` (less the umask); nullopt with `error` set when none can be made.
std::optional<std::pair<fs::path, int>> create_temp_beside(const fs::path& target, mode_t mode, int& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path temp = temp_path_beside(target);
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_pair(temp, fd);
    error = errno;
    if (error != EEXIST) break;
  }
  return std::nullopt;
}

// Gives the new file the old one's owner (where allowed; a failure changes
// nothing) and then its mode, since a change of owner may clear set-id bits.
int take_over_attributes(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

FileReplacement::FileReplacement(const fs::path& path) : path_(path), target_(follow_links(path)) {
  struct stat old {};
  bool exists = ::stat(target_.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) throw_file_error("cannot create", path, errno);
  if (exists && !S_ISREG(old.st_mode)) {
    in_place_ = true;  // written through the link, as opening `path` would
    target_ = path;
    return;
  }
  // Replacing must not get past a file that opening for writing would refuse.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    throw_file_error("cannot create", path, errno);
  }
  int error = 0;
  auto temp = create_temp_beside(target_, exists ? 0600 : 0666, error);
  if (!temp) {
    // A directory closed to new files still lets an existing one be written.
    if (exists && (error == EACCES || error == EPERM)) {
      in_place_ = true;
      return;
    }
    throw_file_error("cannot create", path, error);
  }
  temp_ = temp->first;
  fd_ = temp->second;
  replaces_ = exists;
  if (exists) {
    if (int failure = take_over_attributes(fd_, old)) {
      discard();
      throw_file_error("cannot write", path, failure);
    }
  }
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)),
      replaces_(other.replaces_),
      in_place_(other.in_place_),
      held_(std::move(other.held_)),
      size_(other.size_) {}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void FileReplacement::write(std::string_view bytes) {
  if (in_place_) {
    held_.append(bytes);
  } else if (int error = fd_ < 0 ? EBADF : write_all(fd_, bytes)) {
    throw_file_error("cannot write", path_, error);
  }
  size_ += bytes.size();
}

void FileReplacement::rewrite(std::string_view bytes) {
  if (in_place_) {
    held_.clear();
  } else if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    throw_file_error("cannot write", path_, fd_ < 0 ? EBADF : errno);
  }
  size_ = 0;
  write(bytes);
}

std::string FileReplacement::contents() const {
  if (in_place_) return held_;
  std::string bytes(size_, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_file_error("cannot read", temp_, n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

void FileReplacement::commit() {
  if (in_place_) {
    write_in_place(target_, held_);
    held_.clear();
    return;
  }
  const char* what = "cannot write";
  int error = fd_ < 0 ? EBADF : 0;
  // An old file is only given up for one whose bytes have reached the disk.
  if (!error && replaces_ && ::fsync(fd_) != 0) error = errno;
  if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  if (!error) {
    what = "cannot replace";
    if (::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  }
  if (error) {
    discard();
    throw_file_error(what, path_, error);
  }
  temp_.clear();
}

void write_file(const fs::path& path, std::string_view contents) {
  FileReplacement file(path);
  file.write(contents);
  file.commit();
}

}  // namespace tempera
