// Arbitrary bytes as a tensor blob from the server: a picture or a
// tempera::Error, never a crash, an out-of-bounds read or another exception.
// The values are decoded in a child process; a sanitizer report or a fault in
// this program's code there ends this process too (isolated_call.h), so that
// the input is kept, while a failure inside libfpzip is an Error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tempera/error.h"
#include "tempera/nnc_tensor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading one byte past the end is caught.
  std::string_view blob(reinterpret_cast<const char*>(data), size);
  try {
    tempera::RgbImage image = tempera::nnc_tensor_to_image(blob);
    if (image.empty()) std::abort();
  } catch (const tempera::Error&) {
  }
  return 0;
}
