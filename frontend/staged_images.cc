#include "staged_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "temp_files.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/quoted_text.h"

namespace tp {
namespace {

[[noreturn]] void throw_broken(std::size_t index, std::string_view why) {
  throw tempera::Error("Broken image " + std::to_string(index) + ": " + std::string(why));
}

// The header of bytes about to be written, or a broken-image failure.
ImageHeader header_of(std::size_t index, std::string_view bytes) {
  if (auto header = read_image_header(bytes)) return *header;
  throw_broken(index,
               bytes.starts_with("\xFF\xD8") ? "its JPEG header cannot be read" : "its PNG header cannot be read");
}

// A tensor blob as the file `path` takes it: encoded in the format that its
// extension names. Throws as tempera::write_image_file does, and when a stop
// requested on `stop` ends the decoding.
std::string encoded_for(const std::string& path, std::string_view tensor, const std::stop_token& stop) {
  tempera::RgbImage image = tempera::nnc_tensor_to_image(tensor, {}, stop);
  tempera::ImageFormat format = tempera::image_format_for_path(path);
  try {
    return tempera::encode_image(image, format);
  } catch (const tempera::Error& e) {
    throw tempera::Error("cannot write image '" + tempera::quoted_path(path) + "': " + e.what());
  }
}

}  // namespace

std::string numbered_output_path(const std::string& path, std::size_t index) {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::filesystem::path name(path.substr(name_start));
  return path.substr(0, name_start) + name.stem().string() + "_" + std::to_string(index) + name.extension().string();
}

StagedImages::StagedImages(std::string first_path, std::optional<std::string> temp_dir)
    : first_path_(std::move(first_path)), temp_dir_(std::move(temp_dir)) {}

StagedImages::~StagedImages() {
  for (Staged& staged : staged_) {
    staged.file.reset();  // removes the new file, unless it is in place
    if (staged.fresh_temp && !staged.committed) ::unlink(staged.path.c_str());
  }
}

void StagedImages::add(std::string image) {
  const std::size_t index = staged_.size();
  Staged& staged = staged_.emplace_back();
  if (index == 0) {
    staged.path = first_path_;
  } else if (temp_dir_) {
    staged.path = create_temp_output_file(*temp_dir_);
    staged.fresh_temp = true;
  } else {
    staged.path = numbered_output_path(first_path_, index);
  }
  staged.tensor = !tempera::is_png_or_jpeg(image);
  if (!staged.tensor) staged.header = header_of(index, image);
  staged.file.emplace(staged.path);
  staged.file->write(image);
}

void StagedImages::finish(const std::stop_token& stop) {
  for (std::size_t index = 0; index < staged_.size(); ++index) {
    Staged& staged = staged_[index];
    if (!staged.tensor) continue;
    std::string bytes = encoded_for(staged.path, staged.file->contents(), stop);
    staged.header = header_of(index, bytes);
    staged.file->rewrite(bytes);
    staged.tensor = false;
  }
}

std::vector<SavedImage> StagedImages::commit() {
  std::vector<SavedImage> saved;
  for (Staged& staged : staged_) {
    staged.file->commit();
    staged.committed = true;
    struct stat info {};
    if (::stat(staged.path.c_str(), &info) != 0) {
      throw tempera::Error("cannot read the size of '" + tempera::quoted_path(staged.path) +
                           "': " + tempera::system_reason(errno));
    }
    saved.push_back({staged.path, staged.header.value_or(ImageHeader{}), static_cast<std::int64_t>(info.st_size)});
  }
  return saved;
}

}  // namespace tp
