#include "ops/generation_plan.h"

#include <nlohmann/json.hpp>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "answer/fixed_texts.h"
#include "files/output_checks.h"
#include "files/reference_check.h"
#include "intake/member_readers.h"
#include "ops/file_check.h"
#include "ops/recipe_json.h"
#include "settings/random_seed.h"
#include "settings/settings_mapping.h"
#include "settings/settings_ranges.h"
#include "tempera/error.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"
#include "text/json_members.h"

namespace tp::generation_plan {
namespace {

// Whether a config asks for a seed drawn by the program: its "seed" is the
// number -1.
bool asks_random_seed(const nlohmann::json& config) {
  if (!config.is_object()) return false;
  auto seed = config.find("seed");
  return seed != config.end() && seed->is_number() && seed->get<double>() == -1;
}

}  // namespace
}  // namespace tp::generation_plan

namespace tp {

std::optional<std::string_view> path_with_nul(const nlohmann::json& request) {
  for (std::string_view key : {"output_path", "reference_image_path"}) {
    const nlohmann::json* value = present_member(request, key);
    if (value && value->is_string() && value->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return key;
    }
  }
  return std::nullopt;
}

Failure nul_failure(std::string_view key) {
  return Failure(FailureKind::invalid_request, nul_refusal(key), std::string(key), Failure::Report::answer_only);
}

Failure reference_outside_failure() {
  return Failure(FailureKind::reference_image, std::string(fixed_text(FixedText::reference_outside)),
                 "reference_image_path", Failure::Report::answer_only);
}

GenerationPlan plan_generation(const nlohmann::json& request, const RunContext& run) {
  if (auto key = path_with_nul(request)) throw nul_failure(*key);
  GenerationPlan plan;
  plan.prompt = read_text(request, "prompt", run.protocol);
  plan.negative_prompt = read_text(request, "negative_prompt", run.protocol);
  std::string reference = read_text(request, "reference_image_path", run.protocol);
  std::string output = read_text(request, "output_path", run.protocol);
  plan.check_files = read_flag(request, "check_files");
  const bool embed_settings = read_flag(request, "embed_settings");

  static const nlohmann::json kNoConfig = nlohmann::json::object();
  const nlohmann::json* config = present_member(request, "config");
  nlohmann::json drawn;  // the config with a drawn seed in place of -1
  if (config && generation_plan::asks_random_seed(*config)) {
    drawn = *config;
    drawn["seed"] = random_seed();
    config = &drawn;
  }
  const nlohmann::json& settings_object = config ? *config : kNoConfig;
  plan.settings = _build_generation_config(settings_object, ConfigRules::protocol_2);
  check_settings_fit(plan.settings, settings_object);
  if (embed_settings) plan.recipe = recipe_text(plan.prompt, plan.negative_prompt, settings_object);

  // A temporary directory that cannot be used leaves nowhere to put an
  // image: a failure of the output.
  // Any regular file the user can read, wherever it lies (protocol 1 keeps
  // its guard of temporary directories): checked for what it is here,
  // decoded by the real run.
  if (!reference.empty()) {
    plan.reference_path = tempera::expand_home(reference);
    check_reference_file(*plan.reference_path);
  }
  at_site(FailureSite::output, [&] {
    if (output.empty()) {
      run.temp_directory();
    } else {
      plan.output_path = tempera::expand_home(output);
      plan.format = check_output_path(plan.output_path);
    }
  });
  return plan;
}

}  // namespace tp
