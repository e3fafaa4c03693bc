// write_file and FileReplacement: a whole file replaced through a new file
// beside it.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "file_failure.h"
#include "in_place_target.h"
#include "stoppable_write.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/unique_file.h"

namespace tempera::file_replace {
namespace {

// Marker between the target's name and the owner id; replacement_file_owner looks for its last
// occurrence.
constexpr std::string_view kTempMarker = ".tp-";
constexpr std::size_t kRandomCharacters = 6;
// The random part is drawn from these letters and digits; replacement_file_owner rejects names
// with any other character there.
constexpr std::string_view kBesideAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The name of a new file beside `target`: ".<name>.tp-<pid>-XXXXXX", with
// the id of this process, the name cut (between characters) where the whole
// would pass the longest name a directory holds.
std::string beside_prefix(const std::filesystem::path& target) {
  const std::string owner = std::to_string(::getpid()) + "-";
  std::string name = target.filename().native();
  // One byte goes to the leading dot; e.g. with NAME_MAX 255 and pid 4321 ("4321-", 5 bytes), room
  // is 255 - 1 - 4 - 5 - 6 = 239.
  const std::size_t room = NAME_MAX - 1 - kTempMarker.size() - owner.size() - kRandomCharacters;
  if (name.size() > room) {
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    // The cut moves back over UTF-8 continuation bytes (10xxxxxx), so it falls before a
    // character's first byte.
    name.resize(end);
  }
  return "." + name + std::string(kTempMarker) + owner;
}

// A name for a new file beside `target`, not made.
std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
  const std::string prefix = beside_prefix(target);
  // Only a name is drawn; put_in_place uses it to hard-link the old file aside.
  return UniqueName{prefix, "", kRandomCharacters, kBesideAlphabet}.draw(target.parent_path());
}

// A new file beside `target`, made exclusively with `mode` (less the umask);
// nullopt with `error` set when none can be made.
std::optional<UniqueFile> create_temp_beside(const std::filesystem::path& target, mode_t mode, int& error) {
  const std::string prefix = beside_prefix(target);
  // The file is made in the target's own directory, so the later rename stays on one file system.
  return create_unique_file(target.parent_path(), {prefix, "", kRandomCharacters, kBesideAlphabet}, mode, error);
}

// Gives the new file the old one's owner (where allowed; a failure changes
// nothing) and then its mode, since a change of owner may clear set-id bits.
int take_over_attributes(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    // If the owner cannot be changed, the group alone is tried; either failure is ignored.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // The mask keeps permission, set-id and sticky bits; the result is 0 or fchmod's errno.
  return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace
}  // namespace tempera::file_replace

namespace tempera {

FileReplacement::FileReplacement(const std::filesystem::path& path, std::stop_token stop)
    : path_(path), target_(link_target(path)), stop_(std::move(stop)) {
  struct stat old {};
  bool exists = ::stat(target_.c_str(), &old) == 0;
  // A missing target is fine and yields a new file; any other stat failure is reported.
  if (!exists && errno != ENOENT) throw_file_error("cannot create", path, errno);
  if (exists && S_ISDIR(old.st_mode)) throw_file_error("cannot create", path, EISDIR);
  // A FIFO, device or socket cannot be swapped by rename, so its bytes are held in memory and
  // written through `path` later.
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
  // A copy of an existing file starts as 0600 until take_over_attributes gives it the old mode; a
  // new file gets 0666 less the umask.
  auto temp = file_replace::create_temp_beside(target_, exists ? 0600 : 0666, error);
  if (!temp) {
    // A directory closed to new files still lets an existing one be written.
    if (exists && (error == EACCES || error == EPERM)) {
      in_place_ = true;
      return;
    }
    throw_file_error("cannot create", path, error);
  }
  temp_ = std::move(temp->path);
  fd_ = temp->fd;
  // replaces_ makes close fsync before an old file is given up.
  replaces_ = exists;
  if (exists) {
    if (int failure = file_replace::take_over_attributes(fd_, old)) {
      // The half-made temporary is removed before throwing.
      discard();
      throw_file_error("cannot write", path, failure);
    }
  }
}

// Descriptor, names and state are taken out of `other`, so its destructor closes and unlinks
// nothing.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      aside_(std::exchange(other.aside_, {})),
      stop_(std::move(other.stop_)),
      fd_(std::exchange(other.fd_, -1)),
      replaces_(other.replaces_),
      in_place_(other.in_place_),
      placed_(std::exchange(other.placed_, Aside::kNone)),
      lost_error_(other.lost_error_),
      held_(std::move(other.held_)),
      open_target_(std::move(other.open_target_)),
      size_(other.size_) {}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // While the new file is in place, these name the old one.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (!aside_.empty()) ::unlink(aside_.c_str());
  temp_.clear();
  aside_.clear();
  open_target_.reset();
}

int FileReplacement::open_temp(int flags) const {
  // After put_in_place, temp_ may name the old file, so it is not reopened as the new one.
  if (temp_.empty() || placed_ != Aside::kNone) {
    errno = EBADF;
    return -1;
  }
  // O_NOFOLLOW refuses a link put in place of the temporary name.
  return ::open(temp_.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

void FileReplacement::write(std::string_view bytes) {
  if (in_place_) {
    // Held in memory until commit or put_in_place writes it through the target.
    held_.append(bytes);
  } else {
    // close leaves fd_ at -1; the file is reopened in append mode so writes continue after what it
    // already holds.
    if (fd_ < 0) fd_ = open_temp(O_RDWR | O_APPEND);
    if (int error = fd_ < 0 ? errno : write_all(fd_, bytes, stop_)) {
      throw_file_error("cannot write", path_, error);
    }
  }
  // size_ counts every byte written, in place or not, and sets how much contents reads back.
  size_ += bytes.size();
}

void FileReplacement::rewrite(std::string_view bytes) {
  if (in_place_) {
    held_.clear();
  } else if (fd_ < 0) {
    fd_ = open_temp(O_RDWR | O_TRUNC);
    if (fd_ < 0) throw_file_error("cannot write", path_, errno);
  } else if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    throw_file_error("cannot write", path_, errno);
  }
  size_ = 0;
  // The new bytes go through write, which counts them into size_ from 0.
  write(bytes);
}

std::string FileReplacement::contents() const {
  if (in_place_) return held_;
  const int fd = fd_ >= 0 ? fd_ : open_temp(O_RDONLY);
  if (fd < 0) throw_file_error("cannot read", temp_, errno);
  // Exactly size_ bytes are read from offset 0 with pread, leaving the descriptor's own offset
  // untouched.
  std::string bytes(size_, '\0');
  std::size_t got = 0;
  int error = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-length read before size_ bytes means the file shrank, and it is reported as EIO.
      error = n < 0 ? errno : EIO;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // A descriptor opened here just for reading is closed; fd_ stays open.
  if (fd != fd_) ::close(fd);
  if (error) throw_file_error("cannot read", temp_, error);
  return bytes;
}

void FileReplacement::close() {
  if (fd_ < 0) return;
  // An old file is only given up for one whose bytes have reached the disk.
  int error = replaces_ && ::fsync(fd_) != 0 ? errno : 0;
  // A close error is kept only when fsync did not already fail.
  if (::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  if (error) {
    // On failure the temporary is removed and the target keeps its old contents.
    discard();
    throw_file_error("cannot write", path_, error);
  }
}

void FileReplacement::commit() {
  // The bytes held in memory are written through the target only now.
  if (in_place_) {
    write_in_place(target_, held_, stop_);
    held_.clear();
    return;
  }
  // Closing first means a replaced file's bytes are synced before the rename.
  close();
  // A requested stop gives ECANCELED and discards the temporary instead of renaming it; with no
  // temporary left the error is EBADF.
  int error = temp_.empty() ? EBADF : stop_.stop_requested() ? ECANCELED : 0;
  const char* what = error ? "cannot write" : "cannot replace";
  if (!error && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error) {
    discard();
    throw_file_error(what, path_, error);
  }
  // The temporary's name now belongs to the target, so discard must not unlink it.
  temp_.clear();
}

// Readies put_in_place: an in-place target is opened, a replacement is closed and synced, and a
// target that has since become a directory is refused.
void FileReplacement::prepare() {
  if (in_place_) {
    open_target_ = std::make_unique<InPlaceTarget>(target_);
    return;
  }
  close();
  if (temp_.empty()) throw_file_error("cannot replace", path_, EBADF);
  struct stat now {};
  if (::stat(target_.c_str(), &now) == 0 && S_ISDIR(now.st_mode)) throw_file_error("cannot replace", path_, EISDIR);
}

void FileReplacement::put_in_place() { put_in_place(stop_); }

void FileReplacement::put_in_place(const std::stop_token& stop) {
  if (in_place_) {
    if (!open_target_) throw_file_error("cannot write", path_, EBADF);
    if (int error = open_target_->write(held_, stop)) {
      throw Error(open_target_->write_failure(error), file_failure_cause(error));
    }
    placed_ = Aside::kInPlace;
    return;
  }
  // Swapped, the two names leave the old file at the new one's name.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    placed_ = Aside::kExchanged;
    return;
  }
  int error = errno;
  // These errors mean the file system or kernel cannot swap names; any other error ends the
  // replacement.
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    // A file system that cannot swap names: the old file gets a second one.
    std::filesystem::path aside = file_replace::temp_path_beside(target_);
    error = ::link(target_.c_str(), aside.c_str()) == 0 ? 0 : errno;
    if (error == 0) aside_ = aside;
    // ENOENT means there is no old file; any other link failure gives kLost with its errno, and
    // the rename below still goes ahead.
    placed_ = error == 0 ? Aside::kLinked : error == ENOENT ? Aside::kNoOld : Aside::kLost;
    lost_error_ = error;
  } else if (error == ENOENT) {
    placed_ = Aside::kNoOld;
  } else {
    discard();
    throw_file_error("cannot replace", path_, error);
  }
  // The linked, no-old and lost cases replace the target with a plain rename; on failure the state
  // is reset, so take_back does nothing.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = errno;
    placed_ = Aside::kNone;
    discard();
    throw_file_error("cannot replace", path_, error);
  }
  // After the rename the temporary's name is gone; in the exchanged case return happens earlier
  // and temp_ keeps naming the old file.
  temp_.clear();
}

// Undoes put_in_place according to its recorded state; returns an empty string on success, or the
// reason it could not, with placed_ left unchanged.
std::string FileReplacement::take_back() {
  int error = 0;
  switch (placed_) {
    case Aside::kNone:
      return "";
    case Aside::kExchanged:  // temp_ names the new file again, removed by discard()
      if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) error = errno;
      break;
    case Aside::kLinked:
      if (::rename(aside_.c_str(), target_.c_str()) != 0) error = errno;
      if (!error) aside_.clear();
      break;
    case Aside::kNoOld:
      // The new file is removed; one that is already gone counts as success.
      if (::unlink(target_.c_str()) != 0 && errno != ENOENT) error = errno;
      break;
    case Aside::kLost:
      // No copy of the old file exists, so the link's failure is reported.
      error = lost_error_;
      break;
    case Aside::kInPlace: {
      std::string why = open_target_->restore();
      if (!why.empty()) return why;
      break;
    }
  }
  if (error) return system_reason(error);
  placed_ = Aside::kNone;
  return "";
}

// Ends a put_in_place for good by removing whatever copy of the old file remains.
void FileReplacement::keep() noexcept {
  if (placed_ == Aside::kExchanged && !temp_.empty()) ::unlink(temp_.c_str());
  if (!aside_.empty()) ::unlink(aside_.c_str());
  temp_.clear();
  aside_.clear();
  open_target_.reset();
  placed_ = Aside::kNone;
}

// Reads the owning process id back from a name beside_prefix made, e.g. ".notes.tp-4321-aB3xY9"
// gives 4321; any other shape gives nullopt.
std::optional<pid_t> replacement_file_owner(std::string_view file_name) {
  using file_replace::kRandomCharacters;
  if (!file_name.starts_with('.')) return std::nullopt;
  const std::size_t marker = file_name.rfind(file_replace::kTempMarker);
  // rfind takes the last marker, since the target's own name may contain one; a marker at 0 leaves
  // no room for a name before it.
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  std::string_view rest = file_name.substr(marker + file_replace::kTempMarker.size());
  const std::size_t dash = rest.find('-');
  // After the marker exactly an id, a dash and six random characters must remain: "4321-aB3xY9"
  // has its dash at 4 and size 11 = 4 + 1 + 6.
  if (dash == 0 || dash == std::string_view::npos || rest.size() != dash + 1 + kRandomCharacters) return std::nullopt;
  if (rest.substr(dash + 1).find_first_not_of(file_replace::kBesideAlphabet) != std::string_view::npos) {
    return std::nullopt;
  }
  pid_t owner = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, owner);
  // from_chars must consume every character before the dash; zero or a negative id is refused.
  if (error != std::errc() || end != rest.data() + dash || owner <= 0) return std::nullopt;
  return owner;
}

std::filesystem::path link_target(const std::filesystem::path& path) {
  constexpr int kMaxLinkHops = 40;  // as the kernel allows in one path
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    // A path that is not a link, or that lstat cannot read, such as one that does not exist, is
    // returned as it stands.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // One byte beyond the reported length; a zero st_size, as some pseudo-files report, falls back
    // to PATH_MAX.
    std::string text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
    if (n < 0) throw_file_error("cannot follow the link", path, errno);
    text.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(text);
    // A relative link target is resolved against the directory holding the link.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  // More than 40 links in a row is reported as ELOOP.
  throw_file_error("cannot follow the link", path, ELOOP);
}

// Replaces the whole file through a temporary beside it, or writes through the target for special
// files; if anything throws, the destructor discards the temporary.
void write_file(const std::filesystem::path& path, std::string_view contents, std::stop_token stop) {
  FileReplacement file(path, std::move(stop));
  file.write(contents);
  file.commit();
}

// Writes through the existing file with InPlaceTarget and turns a write errno into an Error with
// its cause.
void write_in_place(const std::filesystem::path& path, std::string_view contents, std::stop_token stop) {
  InPlaceTarget target(path);
  if (int error = target.write(contents, stop)) throw Error(target.write_failure(error), file_failure_cause(error));
}

}  // namespace tempera
