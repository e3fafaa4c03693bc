/*
 * Keeps the table of protocol-2 event kinds beside the functions that write them. Each writer
 * builds an EventLine for its kind and adds members in the order the line shows them. Member names
 * are checked against the kind's row at compile time. The writer then moves out the finished
 * Response. Counts from the server pass through countable() first, so a value outside 0 to 2^53 is
 * dropped instead of written.
 */
#include "ops/events.h"

#include <algorithm>
#include <utility>

#include "tempera_internal/quoted_text.h"
#include "tempera_internal/secret_mask.h"

namespace tp::events {
namespace {

// Each row is the name, the type as describe shows it, and when it is written. The "when" text
// must match the writer's condition below: progress_event writes "steps" only for the stage
// "sampling".
constexpr EventMember kProgressMembers[] = {
    {"stage", "text", ""},
    {"step", "integer", "the sampling stages"},
    {"steps", "integer", "the sampling stages: the steps the request sent"},
};
constexpr EventKind kProgress{"progress", kProgressMembers};

// "size" shares the kind with a file's progress members, but download_size_event writes it alone
// and download_event never writes it. A download line thus carries either the progress members or
// "size".
constexpr EventMember kDownloadMembers[] = {
    {"tag", "text", "a file's progress"},      {"item", "integer", "a file's progress"},
    {"items", "integer", "a file's progress"}, {"bytes", "integer", "a file's progress"},
    {"of", "integer", "a file's progress"},    {"size", "integer", "the total size"},
};
constexpr EventKind kDownload{"download", kDownloadMembers};

constexpr EventMember kPreviewMembers[] = {
    {"path", "path", ""},
    {"width", "integer", ""},
    {"height", "integer", ""},
    {"stage", "text", "the message has a stage"},
    {"step", "integer", "the message has a step"},
};
constexpr EventKind kPreview{"preview", kPreviewMembers};

constexpr EventMember kImageMembers[] = {
    {"index", "integer", ""}, {"path", "path", "the image has a file of its own"},
    {"width", "integer", ""}, {"height", "integer", ""},
    {"format", "text", ""},   {"file_size", "integer", ""},
};
constexpr EventKind kImage{"image", kImageMembers};

// This order is the order describe lists the kinds, so a new kind needs an entry here as well as
// its row and writer.
constexpr const EventKind* kKinds[] = {&kProgress, &kDownload, &kPreview, &kImage};

// An event line of `Kind`, its members added in the order written.
template <const EventKind& Kind>
class EventLine {
 public:
  // A member of `Kind`, named at compile time: a name that the kind's row
  // lacks does not compile.
  struct Name {
    // consteval runs the constructor at compile time, so the throw for a name missing from the row
    // becomes a compile error rather than a runtime exception. A string literal given to add()
    // converts through this constructor.
    template <std::size_t N>
    consteval Name(const char (&text)[N]) : name(text) {
      if (std::ranges::find(Kind.members, name, &EventMember::name) == Kind.members.end()) {
        throw "the event kind has no member of this name";
      }
    }
    std::string_view name;
  };

  // Members are appended, so a line's order is "event" followed by the add calls in order.
  void add(Name member, ResponseValue value) { line_.members.emplace_back(std::string(member.name), std::move(value)); }
  // Rvalue-qualified: the line is moved out, and the EventLine is not used after.
  Response take() && { return std::move(line_); }

 private:
  // Every line starts with "event" set to the kind's name, so that member is always first.
  Response line_{{{"event", std::string(Kind.name)}}};
};

// The largest count an event carries: 2^53, the last integer that every
// JSON reader holds exactly.
constexpr std::int64_t kLargestCount = std::int64_t{1} << 53;

// Whether the server's `value` is a count an event can carry: 0 to 2^53.
// Another is dropped from the event, which keeps its other members.
bool countable(std::int64_t value) { return value >= 0 && value <= kLargestCount; }

}  // namespace
}  // namespace tp::events

namespace tp {

std::span<const EventKind* const> event_kinds() { return events::kKinds; }

Response progress_event(const tempera::GenerationProgress& progress, std::int64_t steps) {
  events::EventLine<events::kProgress> event;
  event.add("stage", std::string(progress.kind));
  // A step that was sent but lies outside 0 to 2^53, say -1, is dropped, while the stage is still
  // written.
  if (progress.step && events::countable(*progress.step)) event.add("step", std::int64_t{*progress.step});
  // steps is the request's own count, not the server's, so it does not pass through countable.
  if (progress.kind == "sampling") event.add("steps", steps);
  return std::move(event).take();
}

Response download_event(const tempera::DownloadProgress& download, std::string_view secret) {
  events::EventLine<events::kDownload> event;
  // The secret is masked in the server's full tag before quoting, which may shorten the text.
  event.add("tag", tempera::quoted_text(tempera::mask_secret(download.tag, secret)));
  if (events::countable(download.item)) event.add("item", std::int64_t{download.item});
  if (events::countable(download.items_expected)) event.add("items", std::int64_t{download.items_expected});
  if (events::countable(download.bytes_received)) event.add("bytes", download.bytes_received);
  if (events::countable(download.bytes_expected)) event.add("of", download.bytes_expected);
  return std::move(event).take();
}

Response download_size_event(std::int64_t size) {
  events::EventLine<events::kDownload> event;
  // A size outside 0 to 2^53 leaves a line with only "event".
  if (events::countable(size)) event.add("size", size);
  return std::move(event).take();
}

Response preview_event(const ShownPreview& preview) {
  events::EventLine<events::kPreview> event;
  event.add("path", preview.path);
  event.add("width", std::int64_t{preview.width});
  event.add("height", std::int64_t{preview.height});
  // An empty kind means the preview has no stage, so "stage" is left out.
  if (!preview.kind.empty()) event.add("stage", std::string(preview.kind));
  if (preview.step && events::countable(*preview.step)) event.add("step", std::int64_t{*preview.step});
  return std::move(event).take();
}

Response image_event(std::size_t index, const SavedImage& image, const std::string& staged_at) {
  events::EventLine<events::kImage> event;
  event.add("index", static_cast<std::int64_t>(index));
  // An empty staged_at means the target was written in place, so the line has no "path".
  if (!staged_at.empty()) event.add("path", staged_at);
  event.add("width", std::int64_t{image.header.width});
  event.add("height", std::int64_t{image.header.height});
  event.add("format", std::string(image.header.format));
  event.add("file_size", image.file_size);
  return std::move(event).take();
}

}  // namespace tp
