#include "intake/request_members.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "answer/failure.h"
#include "intake/run_members.h"
#include "text/name_suggestion.h"

namespace tp {

std::span<const RequestMember> request_members() {
  using enum MemberReaders;
  static constexpr RequestMember kMembers[] = {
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
  return kMembers;
}

std::span<const std::string_view> request_member_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const RequestMember& member : request_members()) all.push_back(member.name);
    return all;
  }();
  return names;
}

void check_request_members(const nlohmann::json& request) {
  const std::span<const std::string_view> names = request_member_names();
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
