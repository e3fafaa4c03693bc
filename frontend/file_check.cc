/*
 * Checks whether files exist on the server, in two ways. check_files answers the op of that name
 * from a request's "names" array. missing_files_failure checks the files a generation's settings
 * name before the work is sent. Both ask the client once per distinct name, map the answers by
 * name and walk the original list to build the reply.
 */
#include "file_check.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "descriptor_room.h"
#include "input_quotes.h"
#include "request.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/quoted_text.h"
#include "value_text.h"

namespace tp {
namespace {

std::string invalid_names(const std::string& what) { return "Invalid request: \"names\" " + what; }

// The names of the request, checked. Throws IntakeFailure.
std::vector<std::string> requested_names(const nlohmann::json& request) {
  const nlohmann::json* names = present_member(request, "names");
  // An absent member gives "got none". A value that is not an array, or an array longer than
  // kMaxFileNames, is described through describe_value.
  const std::string expected = "must be an array of 1 to " + std::to_string(kMaxFileNames) + " file names, got ";
  if (!names) throw IntakeFailure(invalid_names(expected + "none"));
  if (!names->is_array() || names->size() > kMaxFileNames) {
    throw IntakeFailure(invalid_names(expected + describe_value(*names)));
  }
  std::vector<std::string> list;
  // Entries are counted from 1 in the message. The first text that is not a string, is empty or
  // contains a NUL stops the check.
  for (std::size_t i = 0; i < names->size(); ++i) {
    const nlohmann::json& name = (*names)[i];
    if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
        name.get_ref<const std::string&>().find('\0') != std::string::npos) {
      throw IntakeFailure(invalid_names("entry " + std::to_string(i + 1) +
                                        " must be a non-empty text without U+0000, got " + describe_value(name)));
    }
    list.push_back(name.get<std::string>());
  }
  return list;
}

// Keeps the first occurrence of each name in its original order: ["a","b","a"] gives ["a","b"].
std::vector<std::string> distinct(const std::vector<std::string>& names) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::ranges::find(once, name) == once.end()) once.push_back(name);
  }
  return once;
}

std::string quoted_name(const std::string& name) { return "\"" + tempera::quoted_text(name) + "\""; }

}  // namespace

Response check_files(const OpCall& call) {
  std::vector<std::string> names;
  try {
    names = requested_names(call.request);
  } catch (const IntakeFailure& e) {
    return Response::failure(e.what());
  }
  const std::string prefix = "Files check failed: ";
  tempera::TemperaClient& client = *call.client;
  tempera::FileExistence answers;
  try {
    // Both calls sit inside the try, so a failure to make room for a connection becomes a "Files
    // check failed" answer too. The exception text passes through with_input_cut with the client's
    // host.
    require_room_for_a_connection();
    answers = client.files_exist(distinct(names), call.run.call_options());
  } catch (const std::exception& e) {
    return Response::failure(prefix + with_input_cut(e.what(), client.host()));
  }
  // If the server repeats a name, the range constructor keeps the first answer for it.
  std::unordered_map<std::string, bool> exists(answers.begin(), answers.end());
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // The reply follows the request and not the server's answers. A name asked for twice gets two
  // entries, and a name the server skipped fails the whole op.
  for (const std::string& name : names) {
    auto found = exists.find(name);
    if (found == exists.end()) return Response::failure(prefix + "the server did not answer for " + quoted_name(name));
    files.push_back({{"name", name}, {"exists", found->second}});
  }
  return Response::ok({{"files", std::move(files)}});
}

// Collects the model, refiner, face restoration and each LoRA file. Empty strings are unset
// settings and are dropped before duplicates are removed.
std::vector<std::string> named_files(const tempera::GenerationConfig& settings) {
  std::vector<std::string> names = {settings.model, settings.refiner_model, settings.face_restoration};
  for (const tempera::LoRAConfig& lora : settings.loras) names.push_back(lora.file);
  std::erase(names, std::string());
  return distinct(names);
}

bool check_files_requested(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "check_files");
  if (!value) return false;
  if (!value->is_boolean()) {
    throw IntakeFailure("Invalid request: \"check_files\" must be true or false-y, got " + describe_value(*value));
  }
  return true;
}

// When settings name no file, no remote call is made. Exceptions from files_exist reach the
// caller.
std::optional<std::string> missing_files_failure(tempera::TemperaClient& client,
                                                 const tempera::GenerationConfig& settings,
                                                 const tempera::CallOptions& options) {
  std::vector<std::string> names = named_files(settings);
  if (names.empty()) return std::nullopt;
  tempera::FileExistence answers = client.files_exist(names, options);
  std::unordered_map<std::string, bool> exists(answers.begin(), answers.end());
  std::string missing;
  for (const std::string& name : names) {
    auto found = exists.find(name);
    // A name the server did not answer for counts as missing, like one answered false. With the
    // model "a" present and the LoRA "b" absent, the result lists only "b".
    if (found != exists.end() && found->second) continue;
    missing += (missing.empty() ? "" : ", ") + quoted_name(name);
  }
  if (missing.empty()) return std::nullopt;
  return "Not on the server: " + missing;
}

}  // namespace tp
