// The members that a protocol-2 request may carry, and the check that
// refuses any other.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

namespace tp {

// op, host, port, protocol, timeout, progress, prompt, negative_prompt,
// config, reference_image_path, output_path, shared_secret, ca_file,
// tls_name, filter, names, check_files: the order suggestions prefer.
std::span<const std::string_view> request_member_names();

// Throws IntakeFailure (request.h) when the object `request` has members
// outside that list, naming every one with its likely meaning:
//   Unknown request member "promt" (did you mean "prompt"?)
void check_request_members(const nlohmann::json& request);

}  // namespace tp
