/*
 * Stages a generation's images: add() writes each into a FileReplacement beside its target,
 * refusing two images that reach one file; finish() turns tensors into encoded images in those
 * files; commit() checks every target, places renames before writes in place, and takes back what
 * was placed if one fails. Until commit() keeps them, the destructor removes the new files and any
 * temporary file made for an image.
 */
#include "staged_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>

#include "failure.h"
#include "failure_codes.h"
#include "run_context.h"
#include "temp_files.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera_internal/quoted_text.h"
#include "tensor_encoding.h"

namespace tp {
namespace {

[[noreturn]] void throw_broken(std::size_t index, std::string_view why) {
  throw Failure(failure_code::server_image, "Broken image " + std::to_string(index) + ": " + std::string(why));
}

// The header of bytes about to be written, or a broken-image failure.
ImageHeader header_of(std::size_t index, std::string_view bytes) {
  if (auto header = read_image_header(bytes)) return *header;
  throw_broken(index,
               bytes.starts_with("\xFF\xD8") ? "its JPEG header cannot be read" : "its PNG header cannot be read");
}

std::string in_quotes(const std::string& path) { return "\"" + tempera::quoted_path(path) + "\""; }

}  // namespace

std::string numbered_output_path(const std::string& path, std::size_t index) {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::filesystem::path name(path.substr(name_start));
  // The name is cut at the last slash itself, so a dot in a directory does not count: "run.v2/out"
  // with index 1 gives "run.v2/out_1", and ".png" gives ".png_1".
  return path.substr(0, name_start) + name.stem().string() + "_" + std::to_string(index) + name.extension().string();
}

StagedImages::StagedImages(std::string first_path, std::string temp_dir, std::stop_token stop)
    : first_path_(std::move(first_path)), temp_dir_(std::move(temp_dir)), stop_(std::move(stop)) {}

StagedImages::~StagedImages() {
  for (Staged& staged : staged_) {
    staged.file.reset();  // removes the new file, unless it is in place
    // add() made this temporary file itself, so it is removed as well unless commit() finished.
    if (staged.fresh_temp && !staged.committed) ::unlink(staged.path.c_str());
  }
}

void StagedImages::add(std::string image) {
  const std::size_t index = staged_.size();
  const bool tensor = !tempera::is_png_or_jpeg(image);
  std::optional<ImageHeader> header;
  // The header is read before an entry is added, so a broken image leaves nothing staged.
  if (!tensor) header = header_of(index, image);
  Staged& staged = staged_.emplace_back();
  staged.tensor = tensor;
  staged.header = header;
  if (first_path_.empty()) {
    staged.path = create_temp_output_file(temp_dir_);
    staged.fresh_temp = true;
  } else {
    staged.path = index == 0 ? first_path_ : numbered_output_path(first_path_, index);
  }
  staged.file.emplace(staged.path, stop_);
  // Checked before any bytes are written, so a second image for the same target is refused without
  // writing it.
  check_target(index);
  staged.file->write(image);
  staged.file->close();
}

void StagedImages::check_target(std::size_t index) {
  const std::filesystem::path& target = staged_[index].file->target();
  struct stat info {};
  Identity identity;
  // An existing file is known by device and inode, so two spellings or a hard link reaching it
  // match; a missing one by its directory's device and inode plus its name.
  if (::stat(target.c_str(), &info) == 0) {
    identity = {info.st_dev, info.st_ino, ""};
  } else {
    std::filesystem::path directory = target.parent_path();
    if (::stat(directory.empty() ? "." : directory.c_str(), &info) != 0) return;  // the write will tell
    identity = {info.st_dev, info.st_ino, target.filename().native()};
  }
  auto [earlier, fresh] = targets_.emplace(std::move(identity), index);
  if (!fresh) {
    throw tempera::Error(in_quotes(staged_[earlier->second].path) + " and " + in_quotes(staged_[index].path) +
                         " name the same file");
  }
}

void StagedImages::finish() {
  for (std::size_t index = 0; index < staged_.size(); ++index) {
    Staged& staged = staged_[index];
    if (!staged.tensor) continue;
    std::string bytes = encoded_tensor(staged.path, staged.file->contents(), stop_);
    staged.header = header_of(index, bytes);
    staged.file->rewrite(bytes);
    staged.file->close();
    staged.tensor = false;
  }
}

std::vector<SavedImage> StagedImages::commit() {
  // Every target is checked before any is placed, so a failing check or a stop here leaves every
  // old file as it was.
  for (Staged& staged : staged_) staged.file->prepare();
  if (stop_.stop_requested()) throw StopRequested();
  // Renames first: they neither wait nor need room. Writes in place, which
  // may do both, come last.
  std::vector<tempera::FileReplacement*> order;
  for (bool in_place : {false, true}) {
    for (Staged& staged : staged_) {
      if (staged.file->in_place() == in_place) order.push_back(&*staged.file);
    }
  }
  std::size_t placed = 0;
  try {
    // placed counts files put in place; a failing file is not counted, so only those before it are
    // taken back, last first.
    for (; placed < order.size(); ++placed) order[placed]->put_in_place();
  } catch (...) {
    std::string lost;
    while (placed > 0) {
      tempera::FileReplacement& file = *order[--placed];
      std::string why = file.take_back();
      if (!why.empty())
        lost += "; the old '" + tempera::quoted_path(file.target().native()) + "' could not be restored: " + why;
    }
    if (lost.empty()) throw;
    try {
      // Rethrown to reach its message, which is extended with the files that could not return.
      throw;
    } catch (const std::exception& e) {
      throw tempera::Error(e.what() + lost);
    }
  }
  std::vector<SavedImage> saved;
  for (Staged& staged : staged_) {
    // keep() leaves the new files in place at destruction, and committed stops the temporary file
    // being unlinked.
    staged.file->keep();
    staged.committed = true;
    saved.push_back(
        {staged.path, staged.header.value_or(ImageHeader{}), static_cast<std::int64_t>(staged.file->size())});
  }
  return saved;
}

}  // namespace tp
