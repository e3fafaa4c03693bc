// What a protocol-2 "generate" request asks for, read and checked whole
// before anything is made or sent.
#pragma once

#include <tempera/generation_config.h>
#include <tempera/image_codec.h>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "answer/failure.h"
#include "ops/run_context.h"

namespace tp {

struct GenerationPlan {
  std::string prompt;
  std::string negative_prompt;
  tempera::GenerationConfig settings;
  std::optional<std::string> reference_path;                 // home-expanded
  std::string output_path;                                   // home-expanded; "" for fresh temporary files
  tempera::ImageFormat format = tempera::ImageFormat::kPng;  // what the output path's name asks for
  bool check_files = false;                                  // ask the server for the files the settings name first
  std::optional<std::string> recipe;  // with "embed_settings": what each image carries (ops/recipe_json.h)
};

// Checks, in this order and creating nothing: the path members' U+0000, the
// text members' types, every "config" key and value (also against the
// encoding's ranges), the reference image, and the output path's name and directory
// (files/output_checks.h) or, without one, the temporary directory. The
// reference image may be any regular file the user can read, checked for
// what it is (files/reference_check.h): protocol 2 has no guard of
// temporary directories (protocol 1's, reference_guard.h). Throws the
// Failure of the first check that fails, with its code and field. A "seed"
// of -1 is replaced by one drawn from the system's random source
// (settings/random_seed.h), also in the recipe.
GenerationPlan plan_generation(const nlohmann::json& request, const RunContext& run);

// The first of "output_path" and "reference_image_path" that is a text
// holding U+0000: the system would take the path up to it, another file
// than the one named.
std::optional<std::string_view> path_with_nul(const nlohmann::json& request);

// The failure for path_with_nul's member `key`.
Failure nul_failure(std::string_view key);

// The failure of a reference path that protocol 1's guard refuses.
Failure reference_outside_failure();

}  // namespace tp
