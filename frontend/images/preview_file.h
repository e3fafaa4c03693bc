// The run's one preview file: the server's previews decoded and written as
// PNG, at most one every 250 ms, on a thread of their own so that the stream
// never waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "tempera/generate_options.h"

namespace tp {

// A preview that has been written, as its event tells it.
struct ShownPreview {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view kind;  // the signpost of its message; empty for none
  std::optional<std::int32_t> step;
};

class PreviewFile {
 public:
  // The least time between two previews taken.
  static constexpr std::chrono::milliseconds kInterval{250};
  // The most pixels of a PNG or JPEG preview; a larger one is skipped
  // before it is decoded.
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{4096} * 4096;

  // `temp_dir`: where the file "tpprev_XXXXXXXX.png" is made, with the first
  // preview taken. `on_shown` runs on the preview thread once the file holds
  // a new preview; when it throws, the exception is kept (failure()) and
  // `on_failure` runs.
  PreviewFile(std::string temp_dir, std::function<void(const ShownPreview&)> on_shown,
              std::function<void()> on_failure);
  // Drops the preview being decoded, if any, and removes the file.
  ~PreviewFile();
  PreviewFile(const PreviewFile&) = delete;
  PreviewFile& operator=(const PreviewFile&) = delete;

  // Takes `preview` to be decoded and written, unless one is still being
  // decoded or the last one was taken less than kInterval ago: it is then
  // skipped. Never waits for a decoding.
  void offer(const tempera::PreviewImage& preview);

  // The stream has ended: the preview being decoded, if any, is dropped, and
  // no event follows. Waits for the preview thread.
  void close();

  // The exception that `on_shown` threw, or null.
  std::exception_ptr failure() const;

 private:
  struct Pending {
    std::string bytes;
    std::string_view kind;
    std::optional<std::int32_t> step;
  };

  void work(std::stop_token end);
  void show(const Pending& pending, const std::stop_token& end);

  std::string temp_dir_;
  std::function<void(const ShownPreview&)> on_shown_;
  std::function<void()> on_failure_;
  std::string path_;  // empty until the file is made; written on the preview thread only
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Pending> pending_;
  bool busy_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_taken_;
  std::exception_ptr failure_;
  std::jthread thread_;  // declared last: stopped and joined first
};

}  // namespace tp
