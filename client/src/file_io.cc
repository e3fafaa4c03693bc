/*
 * Reads files through POSIX descriptors and turns failures into tempera::Error, with a cause taken
 * from errno. read_file reads any openable path to its end. open_regular_file refuses anything but
 * a regular file within a byte limit and hands back the descriptor in blocking mode, and
 * read_regular_file reads it under the same limit. ScopedFd closes its descriptor when it goes out
 * of scope, and the RegularFile destructor closes a valid one.
 */
#include "tempera_internal/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_failure.h"
#include "tempera/error.h"
#include "tempera_internal/quoted_text.h"

namespace tempera {

std::string system_reason(int error_number) { return std::strerror(error_number); }

// Running out of memory, descriptors or buffers is a resource failure, ECANCELED means stopped,
// and every other errno counts as a file-access failure.
ErrorCause file_failure_cause(int error_number) {
  switch (error_number) {
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
      return ErrorCause::resource;
    case ECANCELED:
      return ErrorCause::stopped;
    default:
      return ErrorCause::file_access;
  }
}

// E.g. "cannot open '<path>': No such file or directory", the reason coming from strerror.
void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  throw Error(std::string(what) + " '" + quoted_path(path.native()) + "': " + system_reason(error_number),
              file_failure_cause(error_number));
}

}  // namespace tempera

namespace tempera::file_io {
namespace {

// Closes the descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { ::close(fd_); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Appends what `fd` holds up to its end, at most `max_bytes` in all; returns
// false when there is more. Throws as "cannot read" on a read error.
bool read_to_end(int fd, const std::filesystem::path& path, std::string& contents, std::uint64_t max_bytes) {
  // Up to 64 KiB per read call.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      throw_file_error("cannot read", path, errno);
    }
    // Tested before appending, so contents never passes max_bytes: with a limit of 10, 8 bytes
    // held and 3 more read, the result is false and nothing is appended. Needs contents.size() <=
    // max_bytes on entry, since the subtraction is unsigned.
    if (static_cast<std::uint64_t>(n) > max_bytes - contents.size()) return false;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
  throw Error("cannot read '" + quoted_path(path.native()) + "': " + why, ErrorCause::file_access);
}

}  // namespace
}  // namespace tempera::file_io

namespace tempera {

const char* kind_of_file(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string read_file(const std::filesystem::path& path) {
  file_io::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_file_error("cannot open", path, errno);
  struct stat info {};
  std::string contents;
  // The size only guides the reservation; a pipe or a file reported as empty is still read to its
  // end.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(info.st_size));
  }
  // With max_size as the limit the read stops only at end of file, so the result is not checked.
  file_io::read_to_end(fd.get(), path, contents, contents.max_size());
  return contents;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, so the type check below can
  // refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
  RegularFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), 0);
  if (file.fd() < 0) throw_file_error("cannot open", path, errno);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) throw_file_error("cannot read", path, errno);
  if (!S_ISREG(info.st_mode))
    file_io::refuse(path, std::string("it is ") + kind_of_file(info.st_mode) + ", not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) {
    file_io::refuse(path, "it holds " + std::to_string(size) + " bytes, more than the limit of " +
                              std::to_string(max_bytes) + " bytes");
  }
  // Some file systems (network, FUSE) honour O_NONBLOCK on regular files and
  // would answer a read with EAGAIN: the reads go back to blocking.
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_file_error("cannot read", path, errno);
  // The descriptor is released into a RegularFile that carries the measured size.
  return RegularFile(file.release(), size);
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  RegularFile file = open_regular_file(path, max_bytes);
  std::string contents;
  contents.reserve(static_cast<std::size_t>(file.size()));
  // The file may have grown since fstat, so the limit is enforced again while reading.
  if (!file_io::read_to_end(file.fd(), path, contents, max_bytes)) {
    file_io::refuse(path, "it grew past the limit of " + std::to_string(max_bytes) + " bytes");
  }
  return contents;
}

void make_directories(const std::filesystem::path& directory) {
  // An empty path, as parent_path gives for a bare file name, creates nothing.
  if (directory.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    throw Error("cannot create directory '" + quoted_path(directory.native()) + "': " + ec.message(),
                file_failure_cause(ec.value()));
  }
}

}  // namespace tempera
