/*
 * Writes the recipe text that embed_settings puts into each image, and reads such text back into
 * its prompt, negative prompt, config and program members, refusing with RecipeRefused anything
 * that is not JSON, nests too deep or has a member of the wrong type.
 */
#include "ops/recipe_json.h"

#include <string>

#include "intake/request.h"
#include "tempera/version.h"

namespace tp::recipe_json {
namespace {

// Thrown from the parse callback to stop parsing at the depth limit; caught apart so its own text
// follows the refusal prefix.
class TooDeep : public std::runtime_error {
 public:
  TooDeep() : std::runtime_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}
};

}  // namespace
}  // namespace tp::recipe_json

namespace tp {

std::string recipe_text(const std::string& prompt, const std::string& negative_prompt, const nlohmann::json& config) {
  nlohmann::ordered_json recipe = {{"prompt", prompt},
                                   {"negative_prompt", negative_prompt},
                                   {"config", config.is_object() ? config : nlohmann::json::object()},
                                   {"program", std::string("tp_grpc_client ") + TEMPERA_VERSION_STRING}};
  // ensure_ascii escapes every non-ASCII character, so the text is ASCII only.
  return recipe.dump(-1, ' ', /*ensure_ascii=*/true);
}

nlohmann::ordered_json recipe_members(std::string_view text) {
  nlohmann::ordered_json recipe;
  try {
    auto limit_depth = [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
      // The callback returns true so each value is kept; only depth matters.
      if (depth > kMaxJsonDepth) throw recipe_json::TooDeep();
      return true;
    };
    recipe = nlohmann::ordered_json::parse(text.begin(), text.end(), limit_depth);
  } catch (const recipe_json::TooDeep& e) {
    throw RecipeRefused(std::string("it is not valid JSON: ") + e.what());
  } catch (const nlohmann::json::exception& e) {
    throw RecipeRefused("it is not valid JSON: " + json_reader_text(e));
  }
  if (!recipe.is_object()) throw RecipeRefused("it is not a JSON object");
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  for (const char* name : {"prompt", "negative_prompt"}) {
    auto value = recipe.find(name);
    if (value != recipe.end() && !value->is_string()) {
      throw RecipeRefused("its \"" + std::string(name) + "\" is not a text");
    }
    // A missing member reads as the empty text, a missing config below as an empty object; program
    // is copied only when present.
    members[name] = value == recipe.end() ? "" : *value;
  }
  auto config = recipe.find("config");
  if (config != recipe.end() && !config->is_object()) throw RecipeRefused("its \"config\" is not an object");
  members["config"] = config == recipe.end() ? nlohmann::ordered_json::object() : *config;
  auto program = recipe.find("program");
  if (program != recipe.end()) {
    if (!program->is_string()) throw RecipeRefused("its \"program\" is not a text");
    members["program"] = *program;
  }
  return members;
}

}  // namespace tp
