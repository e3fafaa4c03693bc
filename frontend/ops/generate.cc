// The "generate" operation: reference guard, settings, output file, the
// generation call, and the images saved and reported: the first one in
// protocol 1, every one in protocol 2.
#include "ops/generate.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "answer/fixed_texts.h"
#include "files/litter.h"
#include "files/made_directories.h"
#include "files/output_format.h"
#include "files/reference_guard.h"
#include "files/temp_files.h"
#include "images/preview_file.h"
#include "images/staged_images.h"
#include "images/tensor_encoding.h"
#include "intake/member_readers.h"
#include "ops/deadline_stop.h"
#include "ops/descriptor_room.h"
#include "ops/dry_run.h"
#include "ops/events.h"
#include "ops/file_check.h"
#include "ops/generation_plan.h"
#include "settings/settings_mapping.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "text/json_members.h"

namespace tp::generate {
namespace {

// Runs one step of saving: a library failure of the files is a failure of
// the output.
template <typename Step>
auto output_step(Step&& step) {
  return at_site(FailureSite::output, std::forward<Step>(step));
}

// `value` rounded to three decimals, as a decimal text rounds it.
double round_to_millis(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
  double rounded = value;
  std::from_chars(text, end, rounded);
  return rounded;
}

bool temporary_output(const nlohmann::json& request) { return !present_member(request, "output_path"); }

// The path the image is saved at: the request's, home-expanded, with its
// parent directories created; or a fresh temporary file.
std::string prepare_output(const nlohmann::json& request, const RunContext& run) {
  if (temporary_output(request)) return output_step([&] { return create_temp_output_file(run.temp_directory()); });
  std::string path = tempera::expand_home(read_text(request, "output_path", run.protocol));
  output_step([&] { tempera::make_directories(std::filesystem::path(path).parent_path()); });
  return path;
}

// Throws the failure that answers the absence of the file at the output
// path. (What the path leads to may have changed since it was written:
// the response reports the bytes written.)
void check_output_written(const std::string& output_path) {
  struct stat info {};
  if (::stat(output_path.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) {
      throw Failure(FailureKind::output,
                    std::string(fixed_text(FixedText::output_not_written)) + tempera::quoted_path(output_path), {},
                    Failure::Report::answer_only);
    }
    throw Failure(FailureKind::output, "cannot read the size of '" + tempera::quoted_path(output_path) +
                                           "': " + tempera::system_reason(error));
  }
}

// Writes image 0 as the library's save does (PNG and JPEG bytes unchanged, a
// tensor encoded in the format the extension names), with the run's stop
// request ending a wait for a slow reader and abandoning a file not yet in
// place. Returns the number of bytes written.
std::uint64_t save_image(const std::string& path, const std::string& image, const RunContext& run) {
  if (tempera::is_png_or_jpeg(image)) {
    tempera::write_file(path, image, run.stop);
    return image.size();
  }
  std::string bytes = encoded_tensor(path, image, run.stop, run.deadline);
  tempera::write_file(path, bytes, run.stop);
  return bytes.size();
}

// Removes what a killed run left in the directory of the file that `path`
// leads to (files/litter.h). Never throws.
void remove_litter_beside(const std::string& path) noexcept {
  try {
    remove_litter(tempera::link_target(path).parent_path());
  } catch (...) {
  }
}

// The failure of a stream that ended well without an image.
Failure no_images() {
  return Failure(FailureKind::no_images, std::string(fixed_text(FixedText::no_images)), {},
                 Failure::Report::answer_only);
}

// The generation call. A library failure whose code the site decides, other
// than the call's own, comes from reading and encoding the reference image
// before the call.
tempera::GenerationResult generate_call(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                                        const std::string& prompt, const tempera::GenerateOptions& options) {
  return at_site(FailureSite::reference_image, [&] { return client.generate(settings, prompt, options); });
}

// Protocol 1: only the first image is saved; the others are dropped as they
// arrive.
Response save_first_image(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                          const std::string& prompt, tempera::GenerateOptions& options, const std::string& output_path,
                          const RunContext& run) {
  std::optional<std::string> first_image;
  options.on_image = [&](std::size_t index, std::string image) {
    if (index == 0) first_image = std::move(image);
  };
  tempera::GenerationResult result = generate_call(client, settings, prompt, options);
  if (!first_image) throw no_images();
  const std::uint64_t written = output_step([&] { return save_image(output_path, *first_image, run); });
  run.settle();
  remove_litter_beside(output_path);

  check_output_written(output_path);
  return Response::ok({{"output_path", output_path},
                       {"elapsed", round_to_millis(result.elapsed_seconds)},
                       {"file_size", static_cast<std::int64_t>(written)}});
}

nlohmann::ordered_json outputs_member(const std::vector<SavedImage>& saved) {
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const SavedImage& image : saved) {
    outputs.push_back({{"path", image.path},
                       {"width", image.header.width},
                       {"height", image.header.height},
                       {"format", image.header.format},
                       {"file_size", image.file_size}});
  }
  return outputs;
}

// The run's event lines, written whole from the threads that make images
// and previews as well as from the stream's.
class SharedEvents {
 public:
  explicit SharedEvents(EventSink* sink) : sink_(sink) {}
  void write(const Response& event) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    sink_->write(event);
  }

 private:
  EventSink* sink_;
  std::mutex mutex_;
};

// Protocol 2: every image is written, in the format its path names, into a
// new file beside its target as it arrives, beside the reception of the
// rest, and all are put in place once the stream has ended well.
// `output_path` empty: each image gets a fresh temporary PNG file.
Response save_every_image(tempera::TemperaClient& client, const GenerationPlan& plan, tempera::GenerateOptions& options,
                          const RunContext& run) {
  const tempera::GenerationConfig& settings = plan.settings;
  const std::string& output_path = plan.output_path;
  // A failure of the work beside the stream (an image, an event line) stops
  // the call through this source; so does the run's own stop.
  std::stop_source call_stop;
  std::stop_callback run_stopped(run.stop, [&call_stop] { call_stop.request_stop(); });
  options.call.stop = call_stop.get_token();
  SharedEvents events(run.events);
  const bool progress = run.events != nullptr;

  StagedImages staged(
      output_path, output_path.empty() ? run.temp_directory() : std::string(), plan.format, call_stop.get_token(),
      [&](std::size_t index, const SavedImage& image, const std::string& staged_at) {
        if (progress) events.write(image_event(index, image, staged_at));
      },
      [&call_stop] { call_stop.request_stop(); }, run.deadline);
  if (plan.recipe) staged.embed_recipe(*plan.recipe);
  std::optional<PreviewFile> previews;
  if (run.host.previews) {
    previews.emplace(
        run.temp_directory(), [&](const ShownPreview& shown) { events.write(preview_event(shown)); },
        [&call_stop] { call_stop.request_stop(); });
    options.on_preview = [&](const tempera::PreviewImage& preview) { previews->offer(preview); };
  }
  if (progress) {
    const std::int64_t steps = settings.steps;
    options.on_progress = [&, steps](const tempera::GenerationProgress& p) { events.write(progress_event(p, steps)); };
    const std::string secret = client.connection().shared_secret.value_or("");
    options.on_download = [&, secret](const tempera::DownloadProgress& d) { events.write(download_event(d, secret)); };
    options.on_download_size = [&](std::int64_t size) { events.write(download_size_event(size)); };
  }
  options.on_image = [&](std::size_t, std::string image) { output_step([&] { staged.add(std::move(image)); }); };

  std::optional<tempera::GenerationResult> result;
  try {
    result = generate_call(client, settings, plan.prompt, options);
  } catch (...) {
    // The work beside the stream failed first: its failure is the run's.
    if (!run.stop.stop_requested()) {
      if (previews && previews->failure()) std::rethrow_exception(previews->failure());
      if (call_stop.stop_requested()) output_step([&] { staged.finish(); });
    }
    throw;
  }
  if (previews) {
    previews->close();
    if (auto failure = previews->failure()) std::rethrow_exception(failure);
  }
  if (staged.count() == 0) throw no_images();
  output_step([&] { staged.finish(); });
  // Once a file is in place the rest follow, whatever signal comes; the
  // deadline still ends a write that a slow reader holds up.
  DeadlineStop deadline(run.deadline);
  std::vector<SavedImage> saved = output_step([&] { return staged.commit(deadline.token()); });
  run.settle();
  return Response::ok({{"output_path", saved.front().path},
                       {"elapsed", round_to_millis(result->elapsed_seconds)},
                       {"file_size", saved.front().file_size},
                       {"seed", settings.seed},
                       {"server", client.last_entry()},
                       {"address", client.last_server()},
                       {"outputs", outputs_member(saved)}});
}

// Protocol 1, in its own order: the paths' U+0000, room for a connection,
// the reference guard, the settings, the output file (made before the text
// members are read), the call.
Response generate_first_image(const OpCall& call) {
  const nlohmann::json& request = call.request;
  const RunContext& run = call.run;
  if (auto key = path_with_nul(request)) throw nul_failure(*key);
  require_room_for_a_connection();

  std::optional<std::string> image_path;
  if (present_member(request, "reference_image_path")) {
    image_path = guard_reference_path(read_text(request, "reference_image_path", run.protocol), run.temp_directory());
    if (!image_path) throw reference_outside_failure();
  }
  static const nlohmann::json kNoConfig = nlohmann::json::object();
  const nlohmann::json* config = present_member(request, "config");
  tempera::GenerationConfig settings = _build_generation_config(config ? *config : kNoConfig);
  std::string output_path = prepare_output(request, run);

  tempera::GenerateOptions options{.call = run.call_options(),
                                   .negative_prompt = read_text(request, "negative_prompt", run.protocol),
                                   .image_path = image_path,
                                   .keep_signposts = false,
                                   .error_log = run.library_log};
  std::string prompt = read_text(request, "prompt", run.protocol);
  return save_first_image(*call.client, settings, prompt, options, output_path, run);
}

}  // namespace
}  // namespace tp::generate

namespace tp {

Response generate_images(const OpCall& call) {
  const RunContext& run = call.run;
  if (run.protocol == Protocol::v1) return generate::generate_first_image(call);
  GenerationPlan plan = plan_generation(call.request, run);
  if (run.host.dry_run) {
    check_as_the_run_would(plan, call);
    return Response::ok({{"dry_run", true}});
  }

  require_room_for_a_connection();
  // Over a host list, "check_files" chooses the server: one that holds
  // every file the settings name.
  std::optional<tempera::TemperaClient> routed;
  if (plan.check_files && !run.servers.empty()) {
    if (auto chosen = server_holding_files(call, plan.settings)) {
      routed.emplace(std::vector<tempera::ServerAddress>{run.servers[*chosen]}, call.client->connection());
    }
  } else if (plan.check_files) {
    check_files_on_server(*call.client, plan.settings, run.call_options());
  }
  tempera::TemperaClient& client = routed ? *routed : *call.client;
  // Images without an output path get their temporary files as they arrive.
  // A failed run takes away the directories it made.
  std::optional<MadeDirectories> directories;
  if (!plan.output_path.empty()) {
    generate::output_step([&] { directories.emplace(std::filesystem::path(plan.output_path).parent_path()); });
  }
  tempera::GenerateOptions options{.call = run.call_options(),
                                   .negative_prompt = plan.negative_prompt,
                                   .image_path = plan.reference_path,
                                   .keep_signposts = false,
                                   .error_log = run.library_log};
  Response response = generate::save_every_image(client, plan, options, run);
  if (directories) directories->keep();
  return response;
}

}  // namespace tp
