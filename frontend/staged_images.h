// The images of one protocol-2 generation: each written, as it arrives, into
// a new file beside its target, and all put in place together once the
// stream has ended well, or none.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "image_header.h"
#include "tempera_internal/file_io.h"

namespace tp {

// Where image `index` (1 or more) of a batch is saved beside `path`, the
// output path of image 0: "_<index>" inserted before the extension of the
// file name ("out.png" gives "out_1.png", "out" gives "out_1"), the rest of
// the path as written.
std::string numbered_output_path(const std::string& path, std::size_t index);

// An image in place, as the response lists it.
struct SavedImage {
  std::string path;  // as reported: relative when the output path is
  ImageHeader header;
  std::int64_t file_size = 0;  // the bytes written, whatever the path leads to
};

// Owns the new files until commit(); destroyed before, it removes them and
// the fresh temporary files made for the images, so that a failed run leaves
// no trace in the temporary directory and every target as it was. A staged
// image holds no descriptor. One thread.
class StagedImages {
 public:
  // `first_path`: where image 0 goes, home-expanded, its directory made;
  // the others get numbered names beside it. Empty: each image gets a fresh
  // temporary file in `temp_dir` (temp_files.h), made as it arrives. A stop
  // requested on `stop` ends a wait for a slow reader, and makes commit()
  // give up while nothing has been put in place.
  StagedImages(std::string first_path, std::string temp_dir, std::stop_token stop);
  ~StagedImages();
  StagedImages(const StagedImages&) = delete;
  StagedImages& operator=(const StagedImages&) = delete;

  // Writes the next image (as the server sent it) into a new file beside its
  // target. PNG and JPEG bytes are written unchanged; anything else is taken
  // for a tensor, decoded by finish(). Throws tempera::Error when the file
  // cannot be made or written, when its target is one of an earlier image
  // ("\"out.png\" and \"out_1.png\" name the same file"), and Failure
  // ("server_image") when PNG or JPEG bytes have no readable header ("Broken
  // image 2: ...").
  void add(std::string image);
  std::size_t count() const { return staged_.size(); }

  // Decodes every tensor into the format its target's extension names (as
  // protocol 1's save does) and reads the header of what was written.
  // Throws tempera::Error as add() does, for a tensor that cannot be
  // decoded or encoded, and when a stop requested on the stop token given
  // at construction ends a decoding.
  void finish();

  // Puts every file in place and lists them, in order. Every target is
  // checked first (one written in place is opened: a FIFO that no process
  // reads fails); a stop requested by then throws StopRequested
  // (run_context.h) with nothing changed. From the first file in place on,
  // the rest follow; should one fail (or a write in place be stopped), those
  // already in place are taken back, the old files returning, and
  // tempera::Error is thrown (naming any old file that could not return).
  std::vector<SavedImage> commit();

 private:
  // What tells two targets apart: the file's device and inode, or its
  // directory's and its name while it does not exist.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    auto operator<=>(const Identity&) const = default;
  };

  struct Staged {
    std::string path;
    std::optional<tempera::FileReplacement> file;
    bool tensor = false;
    std::optional<ImageHeader> header;
    bool fresh_temp = false;  // `path` is a temporary file made for this image
    bool committed = false;
  };

  void check_target(std::size_t index);

  std::string first_path_;
  std::string temp_dir_;
  std::stop_token stop_;
  std::vector<Staged> staged_;
  std::map<Identity, std::size_t> targets_;  // the index of the image each goes to
};

}  // namespace tp
