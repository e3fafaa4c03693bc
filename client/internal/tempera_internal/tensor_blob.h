// A tensor blob in memory of its own, for a request that sends it without
// copying it: the bytes image_to_nnc_tensor returns (tempera/nnc_tensor.h),
// written into uninitialised memory (2 MiB pages for a large blob) instead
// of a string filled with zeros first.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tempera {

struct TensorBlob {
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> data;
  std::size_t size = 0;

  std::string_view bytes() const { return {data.get(), size}; }
  // A blob holding a copy of `bytes`.
  static TensorBlob copy_of(std::string_view bytes);
};

// image_to_nnc_tensor(image_path, target_width, target_height) as a
// TensorBlob: the same bytes and failures.
TensorBlob image_file_to_blob(const std::filesystem::path& image_path, std::optional<int> target_width,
                              std::optional<int> target_height);

}  // namespace tempera
