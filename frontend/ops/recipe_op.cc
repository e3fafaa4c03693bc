/*
 * Answers the "recipe" op. It reads "path" and refuses one that is empty or holds U+0000, expands
 * the home prefix, and pulls the recipe text out of the image with tempera::read_recipe_file. It
 * then turns that text into the answer's members with recipe_members. Every refusal goes through
 * path_failure, so each one carries field "path" and is answered without a standard-error line.
 */
#include "ops/recipe_op.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "intake/member_readers.h"
#include "ops/recipe_json.h"
#include "tempera/error.h"
#include "tempera/image_recipe.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/quoted_text.h"

namespace tp::recipe_op {
namespace {

constexpr std::string_view kField = "path";

Failure path_failure(FailureCode code, std::string text) {
  return Failure(code, std::move(text), std::string(kField), Failure::Report::answer_only);
}

}  // namespace
}  // namespace tp::recipe_op

namespace tp {

Response read_image_recipe(const OpCall& call) {
  using recipe_op::path_failure;
  const std::string given = read_text(call.request, "path", call.run.protocol);
  if (given.empty()) {
    throw path_failure(FailureKind::invalid_request, "\"path\" must be the path of an image file, got none");
  }
  if (given.find('\0') != std::string::npos) {
    throw path_failure(FailureKind::invalid_request, nul_refusal(recipe_op::kField));
  }
  const std::string path = tempera::expand_home(given);
  std::optional<std::string> text;
  try {
    text = tempera::read_recipe_file(path);
  } catch (const tempera::Error& e) {
    // Library errors that site_decides does not attribute to the file propagate unchanged. The
    // rest are faults of the named file and become invalid_request with the library's own text.
    if (!site_decides(e)) throw;  // memory or a descriptor refused: no fault of the file
    throw path_failure(FailureKind::invalid_request, e.what());
  }
  const std::string shown = "'" + tempera::quoted_path(path) + "'";
  // An empty optional means the file was read but holds no recipe, which has its own code apart
  // from a recipe that cannot be used.
  if (!text) throw path_failure(FailureKind::no_recipe, "No recipe in " + shown);
  nlohmann::ordered_json members;
  try {
    members = recipe_members(*text);
  } catch (const RecipeRefused& e) {
    throw path_failure(FailureKind::invalid_request, "Unusable recipe in " + shown + ": " + e.what());
  }
  std::vector<std::pair<std::string, ResponseValue>> answer;
  for (auto& [name, value] : members.items()) answer.emplace_back(name, value);
  return Response::ok(std::move(answer));
}

}  // namespace tp
