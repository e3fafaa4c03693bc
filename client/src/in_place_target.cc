/*
 * Writes a file over itself instead of replacing it. The constructor opens the path once:
 * read-write for an existing regular file, so its old bytes can be kept, and write-only
 * non-blocking otherwise. write() replaces the whole content, rewinding and cutting a regular
 * file. restore() writes the kept bytes back, or returns not_kept_ when there are none.
 * write_failure() calls restore() and says whether it worked.
 */
#include "in_place_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_failure.h"
#include "stoppable_write.h"
#include "tempera/error.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tempera {

InPlaceTarget::InPlaceTarget(const std::filesystem::path& path) : path_(path) {
  struct stat before {};
  // Whether the path was a regular file before opening decides the open mode; a missing path
  // counts as not regular.
  const bool regular = ::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  constexpr int kCommon = O_CREAT | O_NOCTTY | O_CLOEXEC;
  // A regular file is opened for reading too, to keep its old contents; what
  // is none is opened without waiting for a reader.
  fd_ = ::open(path.c_str(), (regular ? O_RDWR : O_WRONLY | O_NONBLOCK) | kCommon, 0666);
  int unreadable = 0;
  // Read-write access was denied on a regular file, so it is retried write-only. The errno is
  // remembered so restore() can say why the old contents were not kept.
  if (fd_ < 0 && regular && errno == EACCES) {
    unreadable = errno;
    fd_ = ::open(path.c_str(), O_WRONLY | kCommon, 0666);
  }
  if (fd_ < 0) {
    const int error = errno;
    struct stat info {};
    // A FIFO opened write-only with O_NONBLOCK and no reader fails with ENXIO, which gets its own
    // message.
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      throw Error("cannot write '" + quoted_path(path.native()) + "': no process is reading the FIFO",
                  ErrorCause::file_access);
    }
    throw_file_error("cannot create", path, error);
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    throw_file_error("cannot create", path, error);
  }
  regular_ = S_ISREG(info.st_mode);
  if (!regular_) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  // A path missing at the stat was opened non-blocking and may now be a new regular file; blocking
  // mode is put back for its writes.
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  // Such a file, or one opened write-only, cannot be read back, so nothing is kept. EBADF stands
  // as the reason when no open failed.
  if (unreadable != 0 || !regular) {
    not_kept_ = "it could not be read: " + system_reason(unreadable != 0 ? unreadable : EBADF);
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxImageFileBytes) {
    not_kept_ = "it held more than " + std::to_string(kMaxImageFileBytes) + " bytes";
    return;
  }
  std::string old(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < old.size()) {
    ssize_t n = ::pread(fd_, old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      not_kept_ = "it could not be read: " + system_reason(errno);
      return;
    }
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  old.resize(got);
  old_ = std::move(old);
}

InPlaceTarget::~InPlaceTarget() {
  if (fd_ >= 0) ::close(fd_);
}

int InPlaceTarget::write(std::string_view contents, const std::stop_token& stop) {
  if (!regular_) return write_all(fd_, contents, stop);
  // Over the old bytes and then cut: a file system that overwrites in place
  // needs no new room for what the old file held.
  if (::lseek(fd_, 0, SEEK_SET) != 0) return errno;
  if (int error = write_all(fd_, contents, stop)) return error;
  // Cutting after the write drops any old tail: 1000 old bytes overwritten by 600 leave a 600-byte
  // file.
  return ::ftruncate(fd_, static_cast<off_t>(contents.size())) == 0 ? 0 : errno;
}

std::string InPlaceTarget::restore() {
  if (!regular_) return "";
  if (!old_) return not_kept_;
  // An empty stop token is never stopped, so the restoring write cannot be cancelled.
  if (int error = write(*old_, {})) return system_reason(error);
  return "";
}

std::string InPlaceTarget::write_failure(int error) {
  std::string text = "cannot write '" + quoted_path(path_.native()) + "': " + system_reason(error);
  if (!regular_) return text;
  std::string why = restore();
  return text + (why.empty() ? " (the old file was restored)" : " (the old file could not be restored: " + why + ")");
}

}  // namespace tempera
