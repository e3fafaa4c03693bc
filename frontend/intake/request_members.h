// The members a request may carry, in one table: the strict check of
// protocol 2 and the self-description read it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace tp {

// The ops that read a member.
enum class MemberReaders { every_op, server_ops, models, files, generate };

struct RequestMember {
  std::string_view name;
  std::string_view type;          // as "describe" names it: "text", "integer", "number", "boolean", ...
  std::string_view default_json;  // the value taken when it is absent, as JSON
  bool protocol_2_only = false;
  MemberReaders readers = MemberReaders::every_op;
  std::optional<std::int64_t> max = {};  // the largest value taken, for numbers with a limit
  std::string_view unit = {};
};

// Every member, in the order suggestions prefer: op, host, port, protocol,
// timeout, progress, prompt, negative_prompt, config, reference_image_path,
// output_path, idle_timeout, previews, dry_run, shared_secret, ca_file,
// tls_name, filter, names, check_files.
std::span<const RequestMember> request_members();

// The members' names, in the same order.
std::span<const std::string_view> request_member_names();

// Throws IntakeFailure (request.h) when the object `request` has members
// outside that list, naming every one with its likely meaning (the field is
// the first one):
//   Unknown request member "promt" (did you mean "prompt"?)
void check_request_members(const nlohmann::json& request);

}  // namespace tp
