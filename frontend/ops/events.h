// The event lines of protocol 2, in one table: each kind with its members,
// as "describe" lists them, beside the functions that write them. A new
// kind is a row of the table and its writer, both in events.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "answer/response.h"
#include "images/preview_file.h"
#include "images/staged_images.h"
#include "tempera/generate_options.h"

namespace tp {

// A member of an event line, after "event".
struct EventMember {
  std::string_view name;
  std::string_view type;  // as "describe" names it
  std::string_view when;  // when the member is written; empty for always
};

struct EventKind {
  std::string_view name;  // the value of "event"
  std::span<const EventMember> members;
};

// A count the server sent (a step, a download's item, items, bytes, of,
// size) outside 0 to 2^53, past what every JSON reader holds exactly or
// below any count, is left out of its event, which keeps its other members.

// Every kind, in the order "describe" lists them.
std::span<const EventKind* const> event_kinds();

// {"event": "progress", "stage": ..., "step": ..., "steps": ...}: a signpost
// of the stream; `steps` the steps the request sent, written for the
// sampling stage.
Response progress_event(const tempera::GenerationProgress& progress, std::int64_t steps);

// {"event": "download", "tag": ..., "item": ..., "items": ..., "bytes": ...,
// "of": ...}: the server fetching a file (its tag, the server's text, with
// `secret` masked as in the server's error texts and shortened as a quoted
// input is).
Response download_event(const tempera::DownloadProgress& download, std::string_view secret = {});

// {"event": "download", "size": ...}: the total size of the server's
// downloads.
Response download_size_event(std::int64_t size);

// {"event": "preview", "path": ..., "width": ..., "height": ..., "stage":
// ..., "step": ...}: a preview written to the run's preview file.
Response preview_event(const ShownPreview& preview);

// {"event": "image", "index": ..., "path": ..., "width": ..., "height": ...,
// "format": ..., "file_size": ...}: image `index` made ready; `staged_at`
// the complete file that holds it until the images are put in place, empty
// for a target written in place (the event then has no "path").
Response image_event(std::size_t index, const SavedImage& image, const std::string& staged_at);

}  // namespace tp
