// The "generate" operation: reference guard, settings, output file, the
// generation call, the first image saved and reported.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iostream>

#include "descriptor_room.h"
#include "front_end.h"
#include "reference_guard.h"
#include "request.h"
#include "settings_mapping.h"
#include "temp_files.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"

namespace tp {
namespace {

// A member that must be a text when it is present (not false-y); "" when it
// is absent. Other values fail through the generic handler.
std::string text_member(const nlohmann::json& request, std::string_view key) {
  const nlohmann::json* value = present_member(request, key);
  if (!value) return {};
  if (!value->is_string())
    throw std::runtime_error("\"" + std::string(key) + "\" must be a text, not " + tempera::quoted_text(value->dump()));
  return value->get<std::string>();
}

// `value` rounded to three decimals, as a decimal text rounds it.
double round_to_millis(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
  double rounded = value;
  std::from_chars(text, end, rounded);
  return rounded;
}

// The path the image is saved at: the request's, home-expanded, with its
// parent directories created; or a fresh temporary file.
std::string prepare_output(const nlohmann::json& request) {
  if (!present_member(request, "output_path")) return create_temp_output_file();
  std::string path = tempera::expand_home(text_member(request, "output_path"));
  tempera::make_directories(std::filesystem::path(path).parent_path());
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

}  // namespace

Response generate(const nlohmann::json& request, tempera::TemperaClient& client) {
  if (auto key = path_with_nul(request)) return Response::failure(nul_refusal(*key));
  require_room_for_a_connection();

  std::optional<std::string> image_path;
  if (present_member(request, "reference_image_path")) {
    image_path = guard_reference_path(text_member(request, "reference_image_path"));
    if (!image_path) return Response::failure("reference_image_path must be under a temporary directory");
  }

  const nlohmann::json* config = present_member(request, "config");
  tempera::GenerationConfig settings = _build_generation_config(config ? *config : nlohmann::json::object());
  std::string output_path = prepare_output(request);

  // Only the first image is saved: the others are dropped as they arrive.
  std::optional<std::string> first_image;
  tempera::GenerateOptions options{.negative_prompt = text_member(request, "negative_prompt"),
                                   .image_path = image_path,
                                   .on_image =
                                       [&](std::size_t index, std::string image) {
                                         if (index == 0) first_image = std::move(image);
                                       },
                                   .error_log = &std::cout};
  tempera::GenerationResult result = client.generate(settings, text_member(request, "prompt"), options);
  if (!first_image) return Response::failure("Generation produced no images");
  result.images.push_back(std::move(*first_image));
  result.save(output_path, 0, /*verbose=*/false);

  struct stat info {};
  if (::stat(output_path.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT) return Response::failure("Output file was not written: " + tempera::quoted_path(output_path));
    throw tempera::Error("cannot read the size of '" + tempera::quoted_path(output_path) +
                         "': " + tempera::system_reason(error));
  }
  return Response::ok({{"output_path", output_path},
                       {"elapsed", round_to_millis(result.elapsed_seconds)},
                       {"file_size", static_cast<std::int64_t>(info.st_size)}});
}

}  // namespace tp
