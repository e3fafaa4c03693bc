// The images of one protocol-2 generation: each written, as it arrives, into
// a new file beside its target in the format that target's name asks for,
// and all put in place together once the stream has ended well, or none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "images/image_header.h"
#include "images/work_pool.h"
#include "tempera/image_codec.h"
#include "tempera_internal/file_io.h"

namespace tp {

// Thrown by commit() when a stop was requested before anything was put in
// place; the run answers with the interruption's failure.
class StopRequested : public std::exception {
 public:
  const char* what() const noexcept override { return "stop requested"; }
};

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
// image holds no descriptor once it is complete.
//
// Threads: add(), finish() and commit() are called on one thread; each
// image is made ready (decoded, converted, written) on a pool of threads,
// at most one per core, while that thread goes on.
class StagedImages {
 public:
  // Called on a pool thread once the staged file of image `index` is
  // complete, with the image as it will be saved and `staged_at`: a second
  // name of that complete file, beside it, that holds the image until this
  // object is destroyed, whatever commit() does meanwhile (empty for a
  // target written in place, whose bytes wait in memory, or where no second
  // name can be made). May throw: the failure is the run's, as a broken
  // image's is.
  using ReadyCallback = std::function<void(std::size_t index, const SavedImage& image, const std::string& staged_at)>;
  // Called once, on a pool thread, when an image fails (the pool then stops
  // the decodings under way).
  using FailureCallback = std::function<void()>;

  // `first_path`: where image 0 goes, home-expanded, its directory made;
  // the others get numbered names beside it. What a killed run left in a
  // target's directory goes as the first new file there is made
  // (files/litter.h). Empty: each image gets a fresh
  // temporary file in `temp_dir` (files/temp_files.h), made as it arrives. Every
  // image is written in `format`. A stop requested on `stop` ends a
  // decoding and a wait for a slow reader, and makes commit() give up while
  // nothing has been put in place. `deadline`, when given, ends a decoding
  // of a server image still under way there (the image's failure is then
  // "DEADLINE_EXCEEDED").
  StagedImages(std::string first_path, std::string temp_dir, tempera::ImageFormat format, std::stop_token stop,
               ReadyCallback on_ready = {}, FailureCallback on_failure = {},
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  ~StagedImages();
  StagedImages(const StagedImages&) = delete;
  StagedImages& operator=(const StagedImages&) = delete;

  // Every image added from now on carries `recipe` in its file
  // (tempera/image_recipe.h), stored once the image is in the format.
  void embed_recipe(std::string recipe) { recipe_ = std::move(recipe); }

  // Makes the new file of the next image (as the server sent it) beside its
  // target at once, and queues the image to be written there in the
  // format: bytes already in it unchanged, other PNG or JPEG bytes decoded
  // and encoded again, anything else taken for a tensor and encoded once.
  // Throws tempera::Error when the file cannot be made, or when its target
  // is one of an earlier image ("\"out.png\" and \"out_1.png\" name the same
  // file").
  void add(std::string image);
  std::size_t count() const { return staged_.size(); }

  // Waits until every image is ready. Throws the first failure: Failure
  // ("server_image") for PNG or JPEG bytes that cannot be read ("Broken
  // image 2: ...") or, with a recipe, whose container cannot take it, or a
  // tensor that cannot be decoded, tempera::Error for a
  // file that cannot be written, an image that cannot be encoded or a
  // resource refused (memory, the decoding process), a ready callback's
  // exception, or the end of a decoding by a stop request.
  void finish();

  // Puts every file in place and lists them, in order. Every target is
  // checked first (one written in place is opened: a FIFO that no process
  // reads fails); a stop requested by then throws StopRequested with
  // nothing changed. Renames come first, then regular files written over,
  // then FIFOs and devices, which cannot be taken back. From the first file
  // in place on, the rest follow: a stop of the constructor's token no
  // longer ends a write in place, only one on `once_placed` (the run's
  // deadline) does. Should one fail (or such a write be stopped), those
  // already in place are taken back, the old files returning, and
  // tempera::Error is thrown (naming any old file that could not return).
  std::vector<SavedImage> commit(std::stop_token once_placed = {});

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
    std::optional<ImageHeader> header;
    std::int64_t size = 0;
    std::string view;         // the second name of the complete new file; empty for none
    bool fresh_temp = false;  // `path` is a temporary file made for this image
    bool committed = false;
  };

  void check_target(std::size_t index);
  // Writes `image` into the staged file in the format; on a pool thread.
  void make_ready(std::size_t index, Staged& staged, const std::string& image);
  std::string in_format(std::size_t index, const std::string& path, const std::string& image);

  std::string first_path_;
  std::string temp_dir_;
  std::optional<std::string> recipe_;
  tempera::ImageFormat format_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // ends a decoding, as a stop does
  std::stop_source stop_;  // stopped with the caller's token, or when an image fails
  std::stop_callback<std::function<void()>> caller_stop_;
  ReadyCallback on_ready_;
  std::deque<Staged> staged_;                // grows while the pool works on earlier entries
  std::map<Identity, std::size_t> targets_;  // the index of the image each goes to
  std::optional<WorkPool> pool_;             // reset first: its jobs use the entries
};

}  // namespace tp
