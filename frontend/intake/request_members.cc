/*
 * Builds, at compile time, an array of the table's member names in table order, which serves both
 * as the public name list and as the set the strict check compares against. The check gathers
 * every member key outside the set, pairs each with suggest_name's guess, and throws once.
 */
#include "intake/request_members.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "answer/failure.h"
#include "text/name_suggestion.h"

namespace tp::request_members {
namespace {

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRequestMembers)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRequestMembers[i].name;
  return names;
}();

}  // namespace
}  // namespace tp::request_members

namespace tp {

std::span<const std::string_view> request_member_names() { return request_members::kNames; }

void check_request_members(const nlohmann::json& request) {
  const auto& names = request_members::kNames;
  std::vector<UnknownName> unknown;
  for (const auto& item : request.items()) {
    const std::string& name = item.key();
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    auto suggestion = suggest_name(name, names);
    unknown.push_back({name, suggestion ? std::optional<std::string>(*suggestion) : std::nullopt});
  }
  // All unknown members are collected before throwing, so a request with two misspelt members
  // names both in one message. The field is the first key in the object's iteration order.
  if (!unknown.empty()) throw IntakeFailure(unknown_names_message("request member", unknown), unknown.front().name);
}

}  // namespace tp
