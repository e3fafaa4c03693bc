#include "intake/request_members.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "answer/failure.h"
#include "intake/run_members.h"
#include "text/name_suggestion.h"

namespace tp {
namespace request_member_rows {

using enum MemberReaders;

constexpr RequestMember kMembers[] = {
    {.name = "op", .type = "text", .default_json = R"("")"},
    {.name = "host", .type = "text or list of texts", .default_json = R"("127.0.0.1")", .readers = server_ops},
    {.name = "port", .type = "integer", .default_json = "7859", .readers = server_ops},
    {.name = "protocol", .type = "integer", .default_json = "1"},
    {.name = "timeout",
     .type = "number",
     .default_json = "null",
     .protocol_2_only = true,
     .readers = server_ops,
     .max = kMaxTimeoutSeconds,
     .unit = "seconds"},
    {.name = "progress", .type = "boolean", .default_json = "false", .protocol_2_only = true, .readers = generate},
    {.name = "prompt", .type = "text", .default_json = R"("")", .readers = generate},
    {.name = "negative_prompt", .type = "text", .default_json = R"("")", .readers = generate},
    {.name = "config", .type = "config", .default_json = "{}", .readers = generate},
    {.name = "reference_image_path", .type = "path", .default_json = "null", .readers = generate},
    {.name = "output_path", .type = "path", .default_json = "null", .readers = generate},
    {.name = "idle_timeout",
     .type = "number",
     .default_json = "null",
     .protocol_2_only = true,
     .readers = server_ops,
     .max = kMaxTimeoutSeconds,
     .unit = "seconds"},
    {.name = "previews", .type = "boolean", .default_json = "false", .protocol_2_only = true, .readers = generate},
    {.name = "dry_run", .type = "boolean", .default_json = "false", .protocol_2_only = true, .readers = generate},
    {.name = "shared_secret", .type = "text", .default_json = "null", .protocol_2_only = true, .readers = server_ops},
    {.name = "ca_file", .type = "path", .default_json = "null", .protocol_2_only = true, .readers = server_ops},
    {.name = "tls_name",
     .type = "text",
     .default_json = R"("localhost")",
     .protocol_2_only = true,
     .readers = server_ops},
    {.name = "filter", .type = "boolean", .default_json = "true", .protocol_2_only = true, .readers = models},
    {.name = "names", .type = "list of texts", .default_json = "[]", .protocol_2_only = true, .readers = files},
    {.name = "check_files", .type = "boolean", .default_json = "false", .protocol_2_only = true, .readers = generate},
};

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kMembers)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kMembers[i].name;
  return names;
}();

}  // namespace request_member_rows

std::span<const RequestMember> request_members() { return request_member_rows::kMembers; }

std::span<const std::string_view> request_member_names() { return request_member_rows::kNames; }

void check_request_members(const nlohmann::json& request) {
  const auto& names = request_member_rows::kNames;
  std::vector<UnknownName> unknown;
  for (const auto& item : request.items()) {
    const std::string& name = item.key();
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    auto suggestion = suggest_name(name, names);
    unknown.push_back({name, suggestion ? std::optional<std::string>(*suggestion) : std::nullopt});
  }
  if (!unknown.empty()) throw IntakeFailure(unknown_names_message("request member", unknown), unknown.front().name);
}

}  // namespace tp
