// GenerateOptions: everything TemperaClient::generate takes besides the
// settings and the prompt, and the callbacks that watch the stream.
//
// An aggregate with its defaults in place; the defaults make a call that
// prints nothing and keeps every image in the result:
//   tempera::GenerateOptions options{.call = {.timeout = std::chrono::minutes(2)},
//                                    .on_progress = [](const tempera::GenerationProgress& p) { ... }};
//
// Callbacks run on the thread that called generate, inside the call, one at
// a time, as each message of the stream is read (of one message: the
// download callbacks, the signpost's, the preview's, then the images'); the stream is not read
// while one runs (gRPC's flow control then holds the server back). The
// streams are written on the calling thread as well. A callback that throws
// cancels the call: the exception reaches generate's caller unchanged, and
// no "gRPC Error" line is written. A callback may also request a stop on
// the source of `call.stop`: no further callback runs, and the call fails
// with CANCELLED (see call_options.h).
//
// Threads: a call only reads its options, so one value may serve calls on
// several threads at once when its callbacks and streams allow that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "tempera/call_options.h"

namespace tempera {

// One progress signpost of the stream.
struct GenerationProgress {
  // The signpost's kind as GenerationResult::signposts records it
  // ("textEncoded", "imageEncoded", "sampling", "imageDecoded",
  // "secondPassImageEncoded", "secondPassSampling", "secondPassImageDecoded",
  // "faceRestored", "imageUpscaled"); static text.
  std::string_view kind = {};
  // The step of a "sampling" or "secondPassSampling" signpost, as the server
  // sent it; unset for the other kinds.
  std::optional<std::int32_t> step = {};
};

// A model file that the server is fetching before it can generate (a
// message's remoteDownload), as the server sent it.
struct DownloadProgress {
  std::string_view tag = {};  // valid during the callback only
  std::int32_t item = 0;
  std::int32_t items_expected = 0;
  std::int64_t bytes_received = 0;
  std::int64_t bytes_expected = 0;
};

// A preview of the picture being made (a message's previewImage: PNG bytes,
// JPEG bytes or an NNC tensor blob, as the server sent it), with the
// signpost of the same message when it has one.
struct PreviewImage {
  std::string_view bytes = {};  // valid during the callback only
  std::string_view kind = {};   // as GenerationProgress::kind; empty for none
  std::optional<std::int32_t> step = {};
};

// Called with each signpost as it arrives.
using ProgressCallback = std::function<void(const GenerationProgress& progress)>;
// Called with each non-empty image as it arrives (PNG bytes, JPEG bytes or
// an NNC tensor blob, as the server sent it), handed over: what the callback
// does not keep is released when it returns. `index` counts the non-empty
// images of the stream from 0.
using ImageCallback = std::function<void(std::size_t index, std::string image)>;
// Called with each remoteDownload as it arrives.
using DownloadCallback = std::function<void(const DownloadProgress& download)>;
// Called with each downloadSize as it arrives.
using DownloadSizeCallback = std::function<void(std::int64_t size)>;
// Called with each non-empty previewImage as it arrives. The stream waits
// while it runs: a callback that decodes should hand the work on.
using PreviewCallback = std::function<void(const PreviewImage& preview)>;

struct GenerateOptions {
  // The deadline and the stop token of the GenerateImage call. The deadline
  // starts just before the call, after the reference image is encoded.
  CallOptions call = {};

  // Sent as the request's negative prompt.
  std::string negative_prompt = {};
  // A reference image to send (home-expanded; resized to the settings'
  // start size); unset or empty for none.
  std::optional<std::string> image_path = {};
  // Sent as the request's scale factor.
  std::int32_t scale_factor = 1;

  // Set: called with each signpost (a message whose signpost has no kind
  // set is passed over). The result records the kinds either way, unless
  // keep_signposts is false.
  ProgressCallback on_progress = {};
  // False: the result's `signposts` stays empty, so that a caller that has
  // no use for them keeps no memory for them, however many the server sends.
  bool keep_signposts = true;
  // Set: called with each image, and the result's `images` stays empty, so a
  // caller that writes each image out as it arrives needs memory for about
  // one image and one message, however many the server sends.
  ImageCallback on_image = {};
  // Set: called with what each message says of downloads; unset, that is
  // passed over.
  DownloadCallback on_download = {};
  DownloadSizeCallback on_download_size = {};
  // Set: called with each preview; unset, previews are passed over.
  PreviewCallback on_preview = {};

  // Where the progress lines go ("Model: ...", "  Step 3...", "Done in ...");
  // none when null.
  std::ostream* progress_log = nullptr;
  // Where the line "gRPC Error: StatusCode.NAME — details" goes when the
  // call fails with a gRPC status (details on one line: control characters
  // escaped as \n, \t, \u00xx); none when null.
  std::ostream* error_log = nullptr;
};

}  // namespace tempera
