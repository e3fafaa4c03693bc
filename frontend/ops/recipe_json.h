// The recipe that "embed_settings" writes into each image of a protocol-2
// "generate" (tempera/image_recipe.h says where) and the "recipe" op reads
// back: one JSON object,
//   {"prompt": "...", "negative_prompt": "...", "config": {...},
//    "program": "tp_grpc_client 0.1.0"}
// holding what the request asked for and nothing of the run (no path, host,
// secret or address).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tp {

// The recipe of a request, as pure ASCII JSON on one line: its prompts, and
// `config` as the request gave it (a drawn seed in place of -1; an absent or
// false-y one as {}).
std::string recipe_text(const std::string& prompt, const std::string& negative_prompt, const nlohmann::json& config);

// A recipe text that is no recipe; what() says why ("it is not valid JSON:
// ...", "\"config\" is not an object").
class RecipeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members that "recipe" answers with for the recipe `text`: "prompt"
// and "negative_prompt" ("" when absent), "config" ({} when absent) and
// "program" when the recipe names one, in that order; other members are
// dropped. Throws RecipeRefused for text that is no JSON (or nests deeper
// than a request may), is no object, or whose members have other types.
nlohmann::ordered_json recipe_members(std::string_view text);

}  // namespace tp
