// Whole-file reads and writes with failures as tempera::Error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "tempera/error.h"

namespace tempera {
class InPlaceTarget;

// The whole contents of the file. Throws tempera::Error naming the path and
// the system's reason (missing, no permission, a directory, ...).
std::string read_file(const std::filesystem::path& path);

// The whole contents of the regular file at `path`, which must hold at most
// `max_bytes`. The file is opened once, without blocking (a FIFO cannot hold
// the open) and without becoming a controlling terminal; its kind and size
// are checked on that descriptor, which then serves the read, so that what
// is read is what was checked. Throws tempera::Error naming the path for a
// file that cannot be opened or read, is no regular file, or holds (or grows
// to) more than `max_bytes`.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "a directory", "a FIFO", "a character device", "a block device", "a
// socket" or "a special file": what a file of this st_mode is that is not a
// regular one, for a refusal's text.
const char* kind_of_file(unsigned mode);

// A regular file opened and checked as read_regular_file opens and checks
// it, its reads blocking again, for a caller that reads parts of it.
// Move-only; closes the descriptor when destroyed.
class RegularFile {
 public:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  RegularFile& operator=(RegularFile&&) = delete;

  int fd() const { return fd_; }
  // Gives up the descriptor, which the caller then closes.
  int release() { return std::exchange(fd_, -1); }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens the regular file at `path`, which must hold at most `max_bytes`.
// Throws as read_regular_file does.
RegularFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The path that the chain of symbolic links at `path` ends at (`path`
// itself when it is none), as write_file and FileReplacement follow it: a
// link's relative text is taken from the link's own directory, and a link
// whose text names nothing that exists ends the chain there (so a link of
// /proc/self/fd to a pipe ends at a name such as "pipe:[1234]"). Throws
// tempera::Error "cannot follow the link '<path>': <reason>" for a link that
// cannot be read, or a chain of more than 40 links (a loop).
std::filesystem::path link_target(const std::filesystem::path& path);

// Writes `contents` as the whole file at `path`, never leaving a half-written
// file in the place of an old one. A symbolic link at `path` is followed: the
// file it leads to is the one written. When that is a regular file, or
// nothing, the contents go into a new file beside it (".<name>.tp-XXXXXX"),
// every write and the close are checked, and the new file is renamed over the
// old one (once its bytes have reached the disk); it keeps the old file's
// mode (and owner, where the system allows it), and a file that did not exist
// gets 0666 less the umask. A directory is refused. Anything else (a device,
// a FIFO) is written in place, as write_in_place does. An existing file that
// is not writable is refused as opening it for writing would be; in a
// directory where no new file can be made, an existing file is written in
// place. On failure the new file is removed and the old one is left as it
// was. A stop requested on `stop` ends a wait for a slow reader and abandons
// a file not yet renamed into place (the failure then reads "Operation
// canceled"). Throws tempera::Error naming the path and the system's reason
// (no such directory, no permission, disk full, file too large, ...).
void write_file(const std::filesystem::path& path, std::string_view contents, std::stop_token stop = {});

// Writes `contents` over the file at `path` itself, opened without waiting
// and without becoming a controlling terminal: a FIFO that no process reads
// fails at once ("cannot write '...': no process is reading the FIFO"), and a
// write to a slow reader waits only until a stop is requested on `stop`. A
// regular file is read first (when it holds at most kMaxImageFileBytes) and,
// should the write fail, written back; the failure then ends in "(the old
// file was restored)" or "(the old file could not be restored: <why>)".
// Throws tempera::Error naming the path ("cannot create", "cannot write").
void write_in_place(const std::filesystem::path& path, std::string_view contents, std::stop_token stop = {});

// A file written in the place of another as write_file writes it, in steps,
// so that the bytes can arrive in parts and several files can be put in
// place together: the constructor makes the new file beside the target (with
// the old file's mode and owner), write() fills it, and commit() puts it in
// place. Until then the target is left as it was; an object destroyed before
// (or after a failed step) removes its new file. Where write_file would write
// in place (a target that is no regular file, a directory closed to new
// files), the bytes are kept in memory and written by commit(). Every step
// throws tempera::Error as write_file would ("cannot create", "cannot write",
// "cannot replace", naming the path); after a failure only the destructor
// is of use. Move-only; one thread.
//
// Several files are put in place together, all or none, by calling
// prepare() on each (nothing changes yet), then put_in_place() on each; when
// one fails, take_back() on those already in place, last first; once all are
// in place, keep() on each.
class FileReplacement {
 public:
  // `stop`: as for write_file.
  explicit FileReplacement(const std::filesystem::path& path, std::stop_token stop = {});
  ~FileReplacement();
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Appends `bytes` to the new file.
  void write(std::string_view bytes);
  // Replaces everything written so far with `bytes`.
  void rewrite(std::string_view bytes);
  // What has been written so far, read back. Throws as "cannot read".
  std::string contents() const;
  // The number of bytes written so far.
  std::uint64_t size() const { return size_; }
  // Lets go of the new file's descriptor, once its bytes have reached the
  // disk when it replaces an old file, so that many files can wait for
  // commit without holding a descriptor each; a later step reopens the file
  // by name.
  void close();
  // The file that the links at the path lead to; the path itself for a
  // target written in place.
  const std::filesystem::path& target() const { return target_; }
  // Whether the bytes go over the target itself rather than into a new file.
  bool in_place() const { return in_place_; }
  // The new file beside the target, until it is put in place; empty for a
  // target written in place.
  const std::filesystem::path& new_file() const { return temp_; }

  // Puts the new file in the place of the target (once its bytes have
  // reached the disk, when it replaces an old file). Call once.
  void commit();

  // Checks that the target can take the file now, changing nothing: a target
  // written in place is opened (a FIFO that no process reads fails), and the
  // old contents of a regular one are read to be written back if need be.
  void prepare();
  // Puts the new file in place, keeping the old one aside (or its contents,
  // for a target written in place). A rename does not wait; a write in place
  // ends on a stop request (on `stop` where given, in the place of the
  // constructor's).
  void put_in_place();
  void put_in_place(const std::stop_token& stop);
  // Brings the old file back in the place of the new one (removes the new
  // one when there was none). Returns "", or why it could not.
  std::string take_back();
  // Lets go of the old file kept aside.
  void keep() noexcept;

 private:
  // Where the old file is while the new one is in place, until keep().
  enum class Aside {
    kNone,       // not in place
    kExchanged,  // at temp_, the names swapped
    kLinked,     // at aside_ as well
    kNoOld,      // there was none
    kLost,       // given up: no second name could be made
    kInPlace,    // its contents held by the open target
  };

  void discard() noexcept;
  int open_temp(int flags) const;

  std::filesystem::path path_;    // as given, for messages
  std::filesystem::path target_;  // the file the links at path_ lead to
  std::filesystem::path temp_;    // the new file beside it; empty when in place
  std::filesystem::path aside_;   // a second name of the old file, while put in place
  std::stop_token stop_;
  int fd_ = -1;
  bool replaces_ = false;  // an old file is given up by commit()
  bool in_place_ = false;  // the bytes wait in memory for commit()
  Aside placed_ = Aside::kNone;
  int lost_error_ = 0;  // why the old file could not be kept (kLost)
  std::string held_;    // the bytes written in place
  std::unique_ptr<InPlaceTarget> open_target_;
  std::uint64_t size_ = 0;
};

// The id of the process that made the file named `file_name` beside a
// target: the new files of write_file and FileReplacement, and the second
// name that keeps an old file aside while a new one is put in place, are
// named ".<name>.tp-<pid>-XXXXXX" (X from A-Z, a-z, 0-9). nullopt for a name
// of any other form. A file of that form outlives its process only when the
// process was killed.
std::optional<pid_t> replacement_file_owner(std::string_view file_name);

// Creates `directory` with every missing ancestor; an existing directory or
// an empty path is fine. Throws tempera::Error naming the directory.
void make_directories(const std::filesystem::path& directory);

// Text of errno, as "No such file or directory".
std::string system_reason(int error_number);

// The cause of a failure that the system gave as `error_number`: resource
// when the machine ran out of memory or file descriptors (ENOMEM, EMFILE,
// ENFILE, ENOBUFS), stopped for ECANCELED (what a stop request ends a write
// with), file_access for the rest (ENOSPC included: the file's place is full).
ErrorCause file_failure_cause(int error_number);

}  // namespace tempera
