/*
 * Answers which files a server holds through FilesExist replies. It serves the "files" op on one
 * server or on every server of a host list, the check of "generate" on one server, and the choice
 * over a host list of a server that holds every file the settings name. Requested names are
 * validated, asked once each and answered in the order asked. Names from settings come from
 * named_files along with the field that named each. A reply that leaves a name out fails as the
 * server's fault (INTERNAL); a name answered false is a missing file.
 */
#include "ops/file_check.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "ops/descriptor_room.h"
#include "ops/op_table.h"
#include "ops/server_fanout.h"
#include "tempera/each_server.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/quoted_text.h"
#include "text/json_members.h"
#include "text/value_text.h"

namespace tp::file_check {
namespace {

// The names of the request, checked. Throws IntakeFailure.
std::vector<std::string> requested_names(const nlohmann::json& request) {
  // The size bounds are checked before any element, so an empty array or one longer than
  // kMaxFileNames fails on "names" as a whole without any item being read.
  const std::string expected = "an array of 1 to " + std::to_string(kMaxFileNames) + " file names";
  auto names = request.find("names");
  if (names == request.end() || !names->is_array() || names->empty() || names->size() > kMaxFileNames) {
    // An absent member fails with "got none"; a present but wrong one is described with its actual
    // value by wrong_value_text.
    throw IntakeFailure(names == request.end() ? "\"names\" must be " + expected + ", got none"
                                               : wrong_value_text("names", expected, *names),
                        "names");
  }
  std::vector<std::string> list;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const nlohmann::json& name = (*names)[i];
    // The first element that is not a non-empty string free of U+0000 fails with a field that
    // names its index, for example "names[2]".
    if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
        name.get_ref<const std::string&>().find('\0') != std::string::npos) {
      const std::string field = "names[" + std::to_string(i) + "]";
      throw IntakeFailure(wrong_value_text(field, "a non-empty text without U+0000", name), field);
    }
    list.push_back(name.get<std::string>());
  }
  return list;
}

// Keeps the first occurrence of each name in its original order: [a, b, a] gives [a, b].
std::vector<std::string> distinct(const std::vector<std::string>& names) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::ranges::find(once, name) == once.end()) once.push_back(name);
  }
  return once;
}

std::string quoted_name(const std::string& name) { return "\"" + tempera::quoted_text(name) + "\""; }

// The failure of a FilesExist reply that left `name` unanswered: the
// server's fault, not a missing file.
Failure unanswered(std::string_view prefix, const std::string& name, std::string field) {
  return Failure(FailureCode::of_status(tempera::StatusCode::INTERNAL),
                 std::string(prefix) + "the server did not answer for " + quoted_name(name), std::move(field),
                 Failure::Report::answer_only);
}

// What "generate" with "check_files" puts before the text of a failed
// FilesExist reply: the prefix of the "files" op.
std::string_view check_prefix() { return find_op("files", Protocol::v2)->failure_prefix; }

// The answers of a FilesExist reply for `names`, each name once. Throws
// unanswered() for a name the reply leaves out.
std::unordered_map<std::string, bool> answers_for(const tempera::FileExistence& reply,
                                                  const std::vector<std::string>& names, std::string_view prefix) {
  // The map's range constructor does not overwrite, so if the reply names a file twice, its first
  // answer wins. Extra names in the reply are kept but never looked up.
  std::unordered_map<std::string, bool> exists(reply.begin(), reply.end());
  for (const std::string& name : names) {
    if (!exists.contains(name)) throw unanswered(prefix, name, "names");
  }
  return exists;
}

// "files" over a host list: every server asked at once; a name exists when
// any server holds it, "on" the servers that do, in list order.
Response check_files_on_every_server(const OpCall& call, const std::vector<std::string>& names) {
  const std::vector<std::string> asked = distinct(names);
  // One map per server, at the same index as call.run.servers. A server whose question failed
  // keeps an empty map.
  std::vector<std::unordered_map<std::string, bool>> held(call.run.servers.size());
  std::vector<ServerOutcome> outcomes =
      ask_every_server(call, [&](std::size_t i, tempera::TemperaClient& client, const tempera::CallOptions& options) {
        // The prefix is empty, so an unanswered name's text begins with "the server did not answer
        // for".
        held[i] = answers_for(client.files_exist(asked, options), asked, {});
      });
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const ServerOutcome& outcome : outcomes) servers.push_back(server_entry(outcome));
  // When no server answered, the answer is none_answered's, with the per-server entries passed
  // along.
  if (!any_answered(outcomes)) return none_answered(call, outcomes, std::move(servers));
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // The loop runs over names with their repeats, so a name asked twice gets two entries. at() is
  // reached only for servers with no failure, whose maps answers_for proved to hold every asked
  // name.
  for (const std::string& name : names) {
    nlohmann::ordered_json on = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      // With servers a and b and "x" held only on b, the entry is {"name": "x", "exists": true,
      // "on": ["b"]}.
      if (!outcomes[i].failure && held[i].at(name)) on.push_back(outcomes[i].server);
    }
    const bool exists = !on.empty();
    files.push_back({{"name", name}, {"exists", exists}, {"on", std::move(on)}});
  }
  return Response::ok({{"files", std::move(files)}, {"servers", std::move(servers)}});
}

}  // namespace
}  // namespace tp::file_check

namespace tp {

Response check_files(const OpCall& call) {
  std::vector<std::string> names = file_check::requested_names(call.request);
  if (!call.run.servers.empty()) return file_check::check_files_on_every_server(call, names);
  const std::string_view prefix = call.op.failure_prefix;
  tempera::TemperaClient& client = *call.client;
  // The descriptor check runs inside the same remote_call as FilesExist, just before it.
  const tempera::FileExistence answers = remote_call(call, [&] {
    require_room_for_a_connection();
    return client.files_exist(file_check::distinct(names), call.run.call_options());
  });
  std::unordered_map<std::string, bool> exists(answers.begin(), answers.end());
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const std::string& name : names) {
    auto found = exists.find(name);
    // A missing name throws part way through the loop, and the entries built so far are discarded.
    if (found == exists.end()) throw file_check::unanswered(prefix, name, "names");
    files.push_back({{"name", name}, {"exists", found->second}});
  }
  return Response::ok({{"files", std::move(files)}});
}

std::vector<NamedFile> named_files(const tempera::GenerationConfig& settings) {
  // An unset upscaler becomes the empty name, which the loop below drops.
  std::vector<NamedFile> files = {{"config.model", settings.model},
                                  {"config.refiner_model", settings.refiner_model},
                                  {"config.face_restoration", settings.face_restoration},
                                  {"config.upscaler", settings.upscaler.value_or("")}};
  for (std::size_t i = 0; i < settings.loras.size(); ++i) {
    files.push_back({"config.loras[" + std::to_string(i) + "].file", settings.loras[i].file});
  }
  std::vector<NamedFile> once;
  for (NamedFile& file : files) {
    // Empty names are skipped, and a repeated name keeps its first field: if model and
    // refiner_model are both "a.ckpt", only "config.model" is kept.
    if (file.name.empty() || std::ranges::find(once, file.name, &NamedFile::name) != once.end()) continue;
    once.push_back(std::move(file));
  }
  return once;
}

void check_files_on_server(tempera::TemperaClient& client, const tempera::GenerationConfig& settings,
                           const tempera::CallOptions& options) {
  std::vector<NamedFile> files = named_files(settings);
  // When the settings name no file, no call is made.
  if (files.empty()) return;
  std::vector<std::string> names;
  for (const NamedFile& file : files) names.push_back(file.name);
  tempera::FileExistence answers = client.files_exist(names, options);
  std::unordered_map<std::string, bool> exists(answers.begin(), answers.end());
  for (const NamedFile& file : files) {
    // Every name is checked for an answer before any is judged missing, so an unanswered name
    // fails with INTERNAL even when another file is missing.
    if (!exists.contains(file.name)) throw file_check::unanswered(file_check::check_prefix(), file.name, file.field);
  }
  std::string missing, field;
  for (const NamedFile& file : files) {
    auto found = exists.find(file.name);
    // The loop above proved every name present, so found is never end here.
    if (found->second) continue;
    missing += (missing.empty() ? "" : ", ") + file_check::quoted_name(file.name);
    // The field is that of the first missing file in settings order.
    if (field.empty()) field = file.field;
  }
  if (missing.empty()) return;
  throw Failure(FailureKind::missing_files, "Not on the server: " + missing, field, Failure::Report::answer_only);
}

std::optional<std::size_t> server_holding_files(const OpCall& call, const tempera::GenerationConfig& settings) {
  const std::vector<NamedFile> files = named_files(settings);
  // When the settings name no file, no server is asked and the caller keeps its own client.
  if (files.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const NamedFile& file : files) names.push_back(file.name);
  tempera::FileRoute route = remote_call(call, [&] {
    return tempera::route_by_files(call.run.servers, call.client->connection(), names, call.run.call_options());
  });
  std::vector<ServerOutcome> outcomes;
  // One outcome per answer, at the same index as route.lacking.
  for (tempera::ServerAnswer& answer : route.answers) outcomes.push_back(outcome_of(std::move(answer)));
  // This throws with the "files" op's prefix, as the header describes.
  if (!any_answered(outcomes)) throw no_answer_failure(call, file_check::check_prefix(), outcomes);
  // route.chosen set means some server holds every name, and its index is returned.
  if (route.chosen) return route.chosen;

  std::string lacks, field;
  // Each answering server adds "<server> lacks" with its lacking names quoted, and servers are
  // separated by "; ".
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].failure) continue;
    std::string lacked;
    for (const std::string& name : route.lacking[i]) {
      lacked += (lacked.empty() ? "" : ", ") + file_check::quoted_name(name);
    }
    lacks += (lacks.empty() ? "" : "; ") + outcomes[i].server + " lacks " + lacked;
  }
  // Files go in settings order, and the inner loop stops once field is set. The field is that of
  // the first file that any server's lacking list holds.
  for (const NamedFile& file : files) {
    for (std::size_t i = 0; i < outcomes.size() && field.empty(); ++i) {
      if (std::ranges::find(route.lacking[i], file.name) != route.lacking[i].end()) field = file.field;
    }
  }
  // Failed servers are appended after every lacking list, whatever their place in the host list.
  for (const ServerOutcome& outcome : outcomes) {
    if (outcome.failure) lacks += "; " + outcome.server + " did not answer: " + outcome.failure->what();
  }
  throw Failure(FailureKind::missing_files, "Not on any server: " + lacks, field, Failure::Report::answer_only);
}

}  // namespace tp
