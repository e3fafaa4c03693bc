/*
 * Vets a reference image before the run makes or sends anything. stat settles existence, type and
 * size without opening the file; only a regular file is then opened, and its first bytes are
 * matched against known signatures. Each refusal throws a reference_image Failure for the field,
 * except an open failure from exhausted resources, which becomes a system failure.
 */
#include "files/reference_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "answer/failure.h"
#include "answer/failure_codes.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/quoted_text.h"

namespace tp::reference_check {
namespace {

// Enough of a file's start for sniff_image_format.
constexpr std::size_t kSignatureBytes = 16;

[[noreturn]] void refuse(const std::string& text) {
  throw Failure(FailureKind::reference_image, text, "reference_image_path");
}

std::string cannot_read(const std::string& path, const std::string& why) {
  return "cannot read image '" + tempera::quoted_path(path) + "': " + why;
}

}  // namespace
}  // namespace tp::reference_check

namespace tp {

void check_reference_file(const std::string& path) {
  using namespace reference_check;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) refuse("Image not found: " + tempera::quoted_path(path));
    refuse(cannot_read(path, tempera::system_reason(error)));
  }
  // The type comes from stat, so a FIFO or device is refused without ever being opened.
  if (!S_ISREG(info.st_mode))
    refuse(cannot_read(path, std::string("it is ") + tempera::kind_of_file(info.st_mode) + ", not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > tempera::kMaxImageFileBytes) {
    // ">> 20" gives the limit in whole MiB for the text.
    refuse(cannot_read(path, "it is larger than " + std::to_string(tempera::kMaxImageFileBytes >> 20) + " MiB"));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (tempera::file_failure_cause(error) == tempera::ErrorCause::resource) {
      throw Failure(FailureKind::system, cannot_read(path, tempera::system_reason(error)));
    }
    refuse(cannot_read(path, tempera::system_reason(error)));
  }
  char start[kSignatureBytes];
  ssize_t got;
  // A read cut short by a signal is retried. A shorter file yields fewer than 16 bytes and only
  // those are sniffed, so an empty file (got 0) is refused as an unknown format.
  do {
    got = ::read(fd, start, sizeof start);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (got < 0) refuse(cannot_read(path, tempera::system_reason(error)));
  if (!tempera::sniff_image_format(std::string_view(start, static_cast<std::size_t>(got)))) {
    refuse(cannot_read(path, "unknown image format: the data is not a PNG, JPEG or WebP file"));
  }
}

}  // namespace tp
