/*
 * Previews travel from offer() to the preview thread through `pending_`, guarded by `mutex_` and
 * signalled on `changed_`. work() takes each one and show() decodes it, writes it as PNG and
 * reports it. `busy_` stays set from offer() until show() returns, so at most one preview is
 * queued or in progress. Stopping the thread ends both the wait and any decoding; the destructor
 * removes the file only after close() has joined the thread.
 */
#include "images/preview_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "images/image_header.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/image_codec.h"
#include "tempera/nnc_tensor.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/unique_file.h"

namespace tp::preview_file {
namespace {

// The preview's picture, or nullopt when it cannot be decoded or is larger
// than PreviewFile::kMaxPixels. It is decoded in its own process, abandoned
// at once when `end` is stopped.
std::optional<tempera::RgbImage> decoded_preview(const std::string& bytes, const std::stop_token& end) {
  try {
    if (tempera::is_png_or_jpeg(bytes)) {
      const std::optional<ImageHeader> header = read_image_header(bytes);
      // The product is taken in 64 bits so that large headers cannot overflow; for example, 4096
      // by 4097 exceeds kMaxPixels and is skipped.
      if (!header || std::uint64_t{header->width} * header->height > PreviewFile::kMaxPixels) return std::nullopt;
      return tempera::decode_image_in_child(bytes, static_cast<int>(header->width), static_cast<int>(header->height),
                                            end);
    }
    // Any bytes that are neither PNG nor JPEG are read as a tensor.
    return tempera::nnc_tensor_to_image(bytes, {}, end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace
}  // namespace tp::preview_file

namespace tp {

PreviewFile::PreviewFile(std::string temp_dir, std::function<void(const ShownPreview&)> on_shown,
                         std::function<void()> on_failure)
    : temp_dir_(std::move(temp_dir)), on_shown_(std::move(on_shown)), on_failure_(std::move(on_failure)) {
  thread_ = std::jthread([this](std::stop_token end) { work(std::move(end)); });
}

PreviewFile::~PreviewFile() {
  close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void PreviewFile::offer(const tempera::PreviewImage& preview) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // `last_taken_` moves only when a preview is taken, so one offered 100 ms after the last one
    // taken is dropped.
    if (busy_ || (last_taken_ && now - *last_taken_ < kInterval)) return;
    busy_ = true;
    last_taken_ = now;
    pending_ = Pending{std::string(preview.bytes), preview.kind, preview.step};
  }
  changed_.notify_one();
}

void PreviewFile::close() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::exception_ptr PreviewFile::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void PreviewFile::work(std::stop_token end) {
  for (;;) {
    Pending pending;
    {
      std::unique_lock lock(mutex_);
      // The wait returns false only when a stop comes with nothing pending; a preview already
      // pending is still handed to show(), which checks `end` itself.
      if (!changed_.wait(lock, end, [this] { return pending_.has_value(); })) return;
      pending = std::move(*pending_);
      pending_.reset();
    }
    show(pending, end);
    std::lock_guard lock(mutex_);
    // Clearing `busy_` even after a failed decode lets offer() take the next preview.
    busy_ = false;
  }
}

void PreviewFile::show(const Pending& pending, const std::stop_token& end) {
  std::optional<tempera::RgbImage> picture = preview_file::decoded_preview(pending.bytes, end);
  if (!picture || end.stop_requested()) return;
  try {
    std::string png = tempera::encode_image(*picture, tempera::ImageFormat::kPng);
    if (path_.empty()) {
      int error = 0;
      auto file = tempera::create_unique_file(temp_dir_, {.prefix = "tpprev_", .suffix = ".png"}, 0600, error);
      if (!file) return;  // no preview is no failure
      ::close(file->fd);
      path_ = file->path.string();
    }
    tempera::write_file(path_, png, end);
  } catch (const std::exception&) {
    return;  // a preview that cannot be written is skipped as one that cannot be decoded
  }
  if (end.stop_requested()) return;
  try {
    on_shown_({path_, static_cast<std::uint32_t>(picture->width()), static_cast<std::uint32_t>(picture->height()),
               pending.kind, pending.step});
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // The exception is stored under the lock because failure() reads it from another thread.
      failure_ = std::current_exception();
    }
    if (on_failure_) on_failure_();
  }
}

}  // namespace tp
