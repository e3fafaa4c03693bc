/*
 * Checks each member name of a request object against one fixed list and, for each name outside
 * it, asks suggest_name for a near name from the same list. It throws only after every name has
 * been checked.
 */
#include "request_members.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "name_suggestion.h"
#include "request.h"

namespace tp {
namespace {

// The order of this list is also the order that suggest_name receives the candidates in.
constexpr std::string_view kMembers[] = {
    "op",          "host",
    "port",        "protocol",
    "timeout",     "progress",
    "prompt",      "negative_prompt",
    "config",      "reference_image_path",
    "output_path", "shared_secret",
    "ca_file",     "tls_name",
    "filter",      "names",
    "check_files",
};

}  // namespace

std::span<const std::string_view> request_member_names() { return kMembers; }

void check_request_members(const nlohmann::json& request) {
  std::vector<UnknownName> unknown;
  for (const auto& item : request.items()) {
    const std::string& name = item.key();
    if (std::find(std::begin(kMembers), std::end(kMembers), name) != std::end(kMembers)) continue;
    auto suggestion = suggest_name(name, kMembers);
    unknown.push_back({name, suggestion ? std::optional<std::string>(*suggestion) : std::nullopt});
  }
  // Every unknown member is gathered before the throw, so one message names them all; the
  // failure's field is the first unknown name in the object's iteration order.
  if (!unknown.empty()) throw IntakeFailure(unknown_names_message("request member", unknown), unknown.front().name);
}

}  // namespace tp
