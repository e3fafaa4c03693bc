// A file written over itself rather than replaced: a device, a FIFO, or a
// regular file in a directory where no new file can be made. Opened once,
// without waiting; a regular file's old contents are read first, so that a
// failed write can put them back.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tempera {

class InPlaceTarget {
 public:
  // Opens `path` for writing (made when missing, 0666 less the umask),
  // without waiting and without becoming a controlling terminal, and keeps
  // the old contents of a regular file of at most kMaxImageFileBytes.
  // Throws tempera::Error: "cannot write '<path>': no process is reading the
  // FIFO", or "cannot create '<path>': <reason>".
  explicit InPlaceTarget(const std::filesystem::path& path);
  ~InPlaceTarget();
  InPlaceTarget(const InPlaceTarget&) = delete;
  InPlaceTarget& operator=(const InPlaceTarget&) = delete;

  // Writes `contents` as the whole file (a regular file is cut to their
  // length). Returns 0 or the errno of the failure; ECANCELED when a stop
  // requested on `stop` ended a wait for a slow reader.
  int write(std::string_view contents, const std::stop_token& stop);
  // Writes the old contents back. Returns "", or why they cannot be: they
  // were not kept, or the write failed. Nothing to do for what is no
  // regular file.
  std::string restore();

  // "cannot write '<path>': <reason>" after write() failed with `error`,
  // restoring the old contents of a regular file first and saying whether
  // that worked.
  std::string write_failure(int error);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool regular_ = false;
  std::optional<std::string> old_;  // a regular file's old contents, when kept
  std::string not_kept_;            // why they were not
};

}  // namespace tempera
