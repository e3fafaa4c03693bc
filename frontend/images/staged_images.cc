#include "images/staged_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "files/litter.h"
#include "files/temp_files.h"
#include "images/tensor_encoding.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/image_codec.h"
#include "tempera/image_recipe.h"
#include "tempera_internal/quoted_text.h"
#include "tempera_internal/unique_file.h"

namespace tp::staged_images {
namespace {

[[noreturn]] void throw_broken(std::size_t index, std::string_view why) {
  throw Failure(FailureKind::server_image, "Broken image " + std::to_string(index) + ": " + std::string(why));
}

// The header of bytes about to be written, or a broken-image failure.
ImageHeader header_of(std::size_t index, std::string_view bytes) {
  if (auto header = read_image_header(bytes)) return *header;
  throw_broken(index,
               bytes.starts_with("\xFF\xD8") ? "its JPEG header cannot be read" : "its PNG header cannot be read");
}

// How a target takes its file, in the order commit() puts them in place.
enum class Placing { renamed, written_over, fed };

Placing placing_of(const tempera::FileReplacement& file) {
  if (!file.in_place()) return Placing::renamed;
  struct stat info {};
  const bool regular = ::stat(file.target().c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return regular ? Placing::written_over : Placing::fed;
}

std::string in_quotes(const std::string& path) { return "\"" + tempera::quoted_path(path) + "\""; }

// A second name for the complete file `new_file`, beside it, with the
// extension of `path` (".tpview_<pid>_XXXXXXXX<ext>", files/litter.h): the
// name an image event gives, which stays with the image while the files are
// put in place. Empty when `new_file` is or when no
// link can be made (a file system without links).
std::string view_of(const std::filesystem::path& new_file, const std::string& path) {
  if (new_file.empty()) return {};
  const std::string extension = std::filesystem::path(path).filename().extension().string();
  const std::string prefix = view_name_prefix();
  const tempera::UniqueName name{.prefix = prefix, .suffix = extension};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path view = name.draw(new_file.parent_path());
    if (::link(new_file.c_str(), view.c_str()) == 0) return view.string();
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace
}  // namespace tp::staged_images

namespace tp {

std::string numbered_output_path(const std::string& path, std::size_t index) {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::filesystem::path name(path.substr(name_start));
  return path.substr(0, name_start) + name.stem().string() + "_" + std::to_string(index) + name.extension().string();
}

StagedImages::StagedImages(std::string first_path, std::string temp_dir, tempera::ImageFormat format,
                           std::stop_token stop, ReadyCallback on_ready, FailureCallback on_failure,
                           std::optional<std::chrono::steady_clock::time_point> deadline)
    : first_path_(std::move(first_path)),
      temp_dir_(std::move(temp_dir)),
      format_(format),
      deadline_(deadline),
      caller_stop_(std::move(stop), [this] { stop_.request_stop(); }),
      on_ready_(std::move(on_ready)) {
  pool_.emplace();
  pool_->on_failure([this, on_failure = std::move(on_failure)](std::exception_ptr) {
    stop_.request_stop();
    if (on_failure) on_failure();
  });
}

StagedImages::~StagedImages() {
  stop_.request_stop();  // ends the decodings under way at once
  pool_.reset();
  for (Staged& staged : staged_) {
    staged.file.reset();  // removes the new file, unless it is in place
    if (staged.fresh_temp && !staged.committed) ::unlink(staged.path.c_str());
    if (!staged.view.empty()) ::unlink(staged.view.c_str());
  }
}

void StagedImages::add(std::string image) {
  const std::size_t index = staged_.size();
  Staged& staged = staged_.emplace_back();
  if (first_path_.empty()) {
    staged.path = create_temp_output_file(temp_dir_);
    staged.fresh_temp = true;
  } else {
    staged.path = index == 0 ? first_path_ : numbered_output_path(first_path_, index);
  }
  staged.file.emplace(staged.path, stop_.get_token());
  // What a killed run left beside the target goes once the new file is made.
  if (!staged.file->in_place()) remove_litter(staged.file->target().parent_path());
  check_target(index);
  staged.file->close();  // reopened by its writer: a queued image holds no descriptor
  pool_->submit([this, index, &staged, image = std::move(image)] { make_ready(index, staged, image); });
}

std::string StagedImages::in_format(std::size_t index, const std::string& path, const std::string& image) {
  if (!tempera::is_png_or_jpeg(image)) return encoded_tensor(path, image, format_, stop_.get_token(), deadline_);
  const ImageHeader header = staged_images::header_of(index, image);
  if (tempera::sniff_image_format(image) == format_) return image;
  tempera::RgbImage picture;
  try {
    picture = tempera::decode_image_in_child(image, static_cast<int>(header.width), static_cast<int>(header.height),
                                             stop_.get_token(), deadline_);
  } catch (const tempera::Error& e) {
    if (!site_decides(e)) throw;  // memory or a process refused: no fault of the image
    if (e.cause() == tempera::ErrorCause::stopped) {
      if (deadline_ && !stop_.stop_requested() && std::chrono::steady_clock::now() >= *deadline_) {
        throw_decoding_past_deadline();
      }
      throw;
    }
    staged_images::throw_broken(index, e.what());
  }
  return tempera::encode_image(picture, format_);
}

void StagedImages::make_ready(std::size_t index, Staged& staged, const std::string& image) {
  std::string bytes = in_format(index, staged.path, image);
  if (recipe_) {
    try {
      bytes = tempera::embed_recipe(bytes, *recipe_);
    } catch (const tempera::Error& e) {
      if (!site_decides(e)) throw;
      staged_images::throw_broken(index, e.what());
    }
  }
  staged.header = staged_images::header_of(index, bytes);
  staged.file->write(bytes);
  staged.file->close();
  staged.size = static_cast<std::int64_t>(bytes.size());
  staged.view = staged_images::view_of(staged.file->new_file(), staged.path);
  if (on_ready_) on_ready_(index, {staged.path, *staged.header, staged.size}, staged.view);
}

void StagedImages::check_target(std::size_t index) {
  const std::filesystem::path& target = staged_[index].file->target();
  struct stat info {};
  Identity identity;
  if (::stat(target.c_str(), &info) == 0) {
    identity = {info.st_dev, info.st_ino, ""};
  } else {
    std::filesystem::path directory = target.parent_path();
    if (::stat(directory.empty() ? "." : directory.c_str(), &info) != 0) return;  // the write will tell
    identity = {info.st_dev, info.st_ino, target.filename().native()};
  }
  auto [earlier, fresh] = targets_.emplace(std::move(identity), index);
  if (!fresh) {
    throw tempera::Error(staged_images::in_quotes(staged_[earlier->second].path) + " and " +
                         staged_images::in_quotes(staged_[index].path) + " name the same file");
  }
}

void StagedImages::finish() { pool_->wait(); }

std::vector<SavedImage> StagedImages::commit(std::stop_token once_placed) {
  for (Staged& staged : staged_) staged.file->prepare();
  if (stop_.stop_requested()) throw StopRequested();
  // Renames first: they neither wait nor need room. Writes in place, which
  // may do both, come last, and a FIFO or a device, which cannot be taken
  // back, after every other target.
  std::vector<tempera::FileReplacement*> order;
  using staged_images::Placing;
  for (Placing kind : {Placing::renamed, Placing::written_over, Placing::fed}) {
    for (Staged& staged : staged_) {
      if (staged_images::placing_of(*staged.file) == kind) order.push_back(&*staged.file);
    }
  }
  std::size_t placed = 0;
  try {
    // From the first file in place on, only `once_placed` ends a write.
    for (; placed < order.size(); ++placed) {
      if (placed == 0) {
        order[placed]->put_in_place();
      } else {
        order[placed]->put_in_place(once_placed);
      }
    }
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
      throw;
    } catch (const tempera::Error& e) {
      throw tempera::Error(e.what() + lost, e.cause());  // a refused descriptor stays a refused resource
    } catch (const std::exception& e) {
      throw tempera::Error(e.what() + lost);
    }
  }
  std::vector<SavedImage> saved;
  for (Staged& staged : staged_) {
    staged.file->keep();
    staged.committed = true;
    saved.push_back({staged.path, staged.header.value_or(ImageHeader{}), staged.size});
  }
  return saved;
}

}  // namespace tp
