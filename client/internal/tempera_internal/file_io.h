// Whole-file reads and writes with failures as tempera::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tempera {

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

// Writes `contents` as the whole file at `path`, never leaving a half-written
// file in the place of an old one. A symbolic link at `path` is followed: the
// file it leads to is the one written. When that is a regular file, or
// nothing, the contents go into a new file beside it (".<name>.tp-XXXXXX"),
// every write and the close are checked, and the new file is renamed over the
// old one (once its bytes have reached the disk); it keeps the old file's mode (and owner, where the system allows
// it), and a file that did not exist gets 0666 less the umask. Anything else
// (a device, a FIFO) is opened and written in place. An existing file that is
// not writable is refused as opening it for writing would be; in a directory
// where no new file can be made, an existing file is written in place. On
// failure the new file is removed and the old one is left as it was. Throws
// tempera::Error naming the path and the system's reason (no such directory,
// no permission, disk full, file too large, ...).
void write_file(const std::filesystem::path& path, std::string_view contents);

// A file written in the place of another as write_file writes it, in steps,
// so that the bytes can arrive in parts and several files can be put in
// place together: the constructor makes the new file beside the target (with
// the old file's mode and owner), write() fills it, and commit() puts it in
// place. Until commit() the target is left as it was; an object destroyed
// before commit() (or after a failed step) removes its new file. Where
// write_file would write in place (a target that is no regular file, a
// directory closed to new files), the bytes are kept in memory and written
// by commit(). Every step throws tempera::Error as write_file would ("cannot
// create", "cannot write", "cannot replace", naming the path); after a
// failure only the destructor is of use. Move-only; one thread.
class FileReplacement {
 public:
  explicit FileReplacement(const std::filesystem::path& path);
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
  // Puts the new file in the place of the target (once its bytes have
  // reached the disk, when it replaces an old file). Call once.
  void commit();

 private:
  void discard() noexcept;

  std::filesystem::path path_;    // as given, for messages
  std::filesystem::path target_;  // the file the links at path_ lead to
  std::filesystem::path temp_;    // the new file beside it; empty when in place
  int fd_ = -1;
  bool replaces_ = false;  // an old file is given up by commit()
  bool in_place_ = false;  // the bytes wait in memory for commit()
  std::string held_;       // those bytes
  std::uint64_t size_ = 0;
};

// Creates `directory` with every missing ancestor; an existing directory or
// an empty path is fine. Throws tempera::Error naming the directory.
void make_directories(const std::filesystem::path& directory);

// Text of errno, as "No such file or directory".
std::string system_reason(int error_number);

}  // namespace tempera
