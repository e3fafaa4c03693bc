// The "generate" operation: reference guard, settings, output file, the
// generation call, and the images saved and reported: the first one in
// protocol 1, every one in protocol 2.
#include "generate.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "descriptor_room.h"
#include "failure.h"
#include "failure_codes.h"
#include "file_check.h"
#include "fixed_texts.h"
#include "reference_guard.h"
#include "request.h"
#include "settings_mapping.h"
#include "staged_images.h"
#include "temp_files.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "tensor_encoding.h"

namespace tp {
namespace {

// A member that must be a text when it is present (not false-y); "" when it
// is absent.
std::string text_member(const nlohmann::json& request, std::string_view key, Protocol protocol) {
  const nlohmann::json* value = present_member(request, key);
  if (!value) return {};
  if (!value->is_string()) {
    std::string field(key);
    if (protocol == Protocol::v2)
      throw Failure(failure_code::invalid_request, wrong_value_text(key, "a text", *value), field);
    throw Failure(failure_code::invalid_request,
                  "\"" + field + "\" must be a text, not " + tempera::quoted_text(value->dump()), field);
  }
  return value->get<std::string>();
}

// Runs one step of saving, taking a library failure for a failure of the
// output.
template <typename Step>
auto output_step(Step&& step) {
  try {
    return step();
  } catch (const Failure&) {
    throw;
  } catch (const tempera::Error& e) {
    throw Failure(failure_code::output, e.what());
  }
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
  std::string path = tempera::expand_home(text_member(request, "output_path", run.protocol));
  output_step([&] { tempera::make_directories(std::filesystem::path(path).parent_path()); });
  return path;
}

// The first of the path members that is a text holding U+0000: the system
// would take the path up to it, another file than the one named.
std::optional<std::string_view> path_with_nul(const nlohmann::json& request) {
  for (std::string_view key : {"output_path", "reference_image_path"}) {
    const nlohmann::json* value = present_member(request, key);
    if (value && value->is_string() && value->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return key;
    }
  }
  return std::nullopt;
}

// Throws the failure that answers the absence of the file at the output
// path. (What the path leads to may have changed since it was written:
// the response reports the bytes written.)
void check_output_written(const std::string& output_path) {
  struct stat info {};
  if (::stat(output_path.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) {
      throw Failure(failure_code::output,
                    std::string(fixed_text(FixedText::output_not_written)) + tempera::quoted_path(output_path), {},
                    Failure::Report::answer_only);
    }
    throw Failure(failure_code::output, "cannot read the size of '" + tempera::quoted_path(output_path) +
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
  std::string bytes = encoded_tensor(path, image, run.stop);
  tempera::write_file(path, bytes, run.stop);
  return bytes.size();
}

// The failure of a stream that ended well without an image.
Failure no_images() {
  return Failure(failure_code::no_images, std::string(fixed_text(FixedText::no_images)), {},
                 Failure::Report::answer_only);
}

// The generation call. A library failure other than the call's own comes
// from reading and encoding the reference image before the call.
tempera::GenerationResult generate_call(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                                        const std::string& prompt, const tempera::GenerateOptions& options) {
  try {
    return client.generate(settings, prompt, options);
  } catch (const Failure&) {
    throw;
  } catch (const tempera::RpcError&) {
    throw;
  } catch (const tempera::TrustError&) {
    throw;
  } catch (const tempera::ConfigRangeError&) {
    throw;
  } catch (const tempera::Error& e) {
    throw Failure(failure_code::reference_image, e.what(), "reference_image_path");
  }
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

  check_output_written(output_path);
  return Response::ok({{"output_path", output_path},
                       {"elapsed", round_to_millis(result.elapsed_seconds)},
                       {"file_size", static_cast<std::int64_t>(written)}});
}

Response progress_event(const tempera::GenerationProgress& progress) {
  Response event{{{"event", std::string("progress")}, {"stage", std::string(progress.kind)}}};
  if (progress.step) event.members.emplace_back("step", std::int64_t{*progress.step});
  return event;
}

Response image_event(std::size_t index) {
  return Response{{{"event", std::string("image")}, {"index", static_cast<std::int64_t>(index)}}};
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

// Protocol 2: every image is written into a new file beside its target as it
// arrives, and all are put in place once the stream has ended well.
// `output_path` empty: each image gets a fresh temporary file.
Response save_every_image(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                          const std::string& prompt, tempera::GenerateOptions& options, const std::string& output_path,
                          const RunContext& run) {
  StagedImages staged(output_path, output_path.empty() ? run.temp_directory() : std::string(), run.stop);
  if (run.events)
    options.on_progress = [&](const tempera::GenerationProgress& p) { run.events->write(progress_event(p)); };
  options.on_image = [&](std::size_t, std::string image) {
    output_step([&] { staged.add(std::move(image)); });
    if (run.events) run.events->write(image_event(staged.count() - 1));
  };
  tempera::GenerationResult result = generate_call(client, settings, prompt, options);
  if (staged.count() == 0) throw no_images();
  output_step([&] { staged.finish(); });
  std::vector<SavedImage> saved = output_step([&] { return staged.commit(); });
  run.settle();
  return Response::ok({{"output_path", saved.front().path},
                       {"elapsed", round_to_millis(result.elapsed_seconds)},
                       {"file_size", saved.front().file_size},
                       {"server", client.last_server()},
                       {"outputs", outputs_member(saved)}});
}

}  // namespace

Response generate(const OpCall& call) {
  const nlohmann::json& request = call.request;
  tempera::TemperaClient& client = *call.client;
  const RunContext& run = call.run;
  if (auto key = path_with_nul(request)) {
    throw Failure(failure_code::invalid_request, nul_refusal(*key), std::string(*key), Failure::Report::answer_only);
  }
  require_room_for_a_connection();

  std::optional<std::string> image_path;
  if (present_member(request, "reference_image_path")) {
    image_path = guard_reference_path(text_member(request, "reference_image_path", run.protocol), run.temp_directory());
    if (!image_path) {
      throw Failure(failure_code::reference_image, std::string(fixed_text(FixedText::reference_outside)),
                    "reference_image_path", Failure::Report::answer_only);
    }
  }

  static const nlohmann::json kNoConfig = nlohmann::json::object();
  const nlohmann::json* config = present_member(request, "config");
  const nlohmann::json& settings_object = config ? *config : kNoConfig;
  tempera::GenerationConfig settings;
  if (run.protocol == Protocol::v1) {
    settings = _build_generation_config(settings_object);
  } else {
    settings = _build_generation_config(settings_object, ConfigRules::protocol_2);
  }
  if (run.protocol == Protocol::v2 && check_files_requested(request)) {
    check_files_on_server(client, settings, run.call_options());
  }
  // Protocol 2 makes its temporary files as the images arrive.
  std::string output_path;
  if (run.protocol == Protocol::v1 || !temporary_output(request)) output_path = prepare_output(request, run);

  tempera::GenerateOptions options{.call = run.call_options(),
                                   .negative_prompt = text_member(request, "negative_prompt", run.protocol),
                                   .image_path = image_path,
                                   .keep_signposts = false,
                                   .error_log = run.library_log};
  std::string prompt = text_member(request, "prompt", run.protocol);
  if (run.protocol == Protocol::v1) return save_first_image(client, settings, prompt, options, output_path, run);
  return save_every_image(client, settings, prompt, options, output_path, run);
}

}  // namespace tp
