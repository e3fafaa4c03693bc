// The images of one protocol-2 generation: each written, as it arrives, into
// a new file beside its target, and all put in place together once the
// stream has ended well.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::int64_t file_size = 0;
};

// Owns the new files until commit(); destroyed before, it removes them and
// the fresh temporary files made for images 1 and on, so that a failed run
// leaves no partial result (the output file of image 0 is the caller's).
// One thread.
class StagedImages {
 public:
  // `first_path`: where image 0 goes, home-expanded, its directory made.
  // `temp_dir`: set when `first_path` is a fresh temporary file; images 1
  // and on then each get a fresh one there (temp_files.h) instead of a
  // numbered name.
  StagedImages(std::string first_path, std::optional<std::string> temp_dir);
  ~StagedImages();
  StagedImages(const StagedImages&) = delete;
  StagedImages& operator=(const StagedImages&) = delete;

  // Writes the next image (as the server sent it) into a new file beside its
  // target. PNG and JPEG bytes are written unchanged; anything else is taken
  // for a tensor, decoded by finish(). Throws tempera::Error when the file
  // cannot be made or written, or when PNG or JPEG bytes have no readable
  // header ("Broken image 2: ...").
  void add(std::string image);
  std::size_t count() const { return staged_.size(); }

  // Decodes every tensor into the format its target's extension names (as
  // protocol 1's save does) and reads the header of what was written.
  // Throws tempera::Error as add() does, for a tensor that cannot be
  // decoded or encoded, and when a stop requested on `stop` ends a decoding.
  void finish(const std::stop_token& stop);

  // Puts every file in place, in order, and lists them. Throws
  // tempera::Error when a file cannot be put in place; the files not yet in
  // place are removed.
  std::vector<SavedImage> commit();

 private:
  struct Staged {
    std::string path;
    std::optional<tempera::FileReplacement> file;
    bool tensor = false;
    std::optional<ImageHeader> header;
    bool fresh_temp = false;  // `path` is a temporary file made for this image
    bool committed = false;
  };

  std::string first_path_;
  std::optional<std::string> temp_dir_;
  std::vector<Staged> staged_;
};

}  // namespace tp
