// GenerationResult: what one generation call collected, and writing it out.
//
// The result owns the image byte strings exactly as the server sent them
// (PNG bytes, JPEG bytes or NNC tensor blobs), in arrival order, and outlives
// the client that made it. Progress lines (verbose) go to standard output.
//
// Threads: save and save_all only read the result, so several threads may
// call them on one result at once (on different paths).
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tempera {

struct GenerationResult {
  std::vector<std::string> images;
  // Wall-clock seconds from just before the streaming call until its end.
  double elapsed_seconds = 0.0;
  // The kind of every progress signpost received ("textEncoded",
  // "sampling", ...), in arrival order; none when the call's options said
  // not to keep them (GenerateOptions::keep_signposts).
  std::vector<std::string> signposts;

  // Writes image `index` (negative counts from the end) to `path` after home
  // expansion, creating missing parent directories. PNG and JPEG bytes are
  // written unchanged whatever the extension; anything else is decoded as a
  // tensor blob and written in the format the extension names. The file is
  // written into a new file beside the path and renamed over any old one
  // (so a failure leaves an old file as it was). An index at or
  // beyond the count writes nothing (and says so when verbose). Throws
  // tempera::Error for an index below minus the count (after creating the
  // directories), a directory or file that cannot be written, or a blob that
  // cannot be decoded. A stop requested on `stop` ends a tensor's decoding
  // at once, as nnc_tensor_to_image says, and the old file stays.
  void save(std::string_view path, std::int64_t index = 0, bool verbose = true, std::stop_token stop = {}) const;

  // Writes every image into `directory` (created with its ancestors, also
  // when there are no images) as "{prefix}_{i:03d}.png", with the content
  // rule of save(). Throws as save() does; files written before stay.
  void save_all(std::string_view directory, std::string_view prefix = "gen", bool verbose = true,
                std::stop_token stop = {}) const;
};

// True when `bytes` begin as a PNG (89 50 4E 47) or JPEG (FF D8) file does.
bool is_png_or_jpeg(std::string_view bytes);

}  // namespace tempera
