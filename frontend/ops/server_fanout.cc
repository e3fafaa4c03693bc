/*
 * Asks one question of every host-list entry at once and turns each entry's result into a
 * ServerOutcome. ask_every_server classifies the library's answers with outcome_of, keeping list
 * order. server_entry renders one outcome as an entry of the "servers" member. Callers use
 * any_answered to choose between success and none_answered, which builds the failure response
 * through no_answer_failure and appends the entries after it.
 */
#include "ops/server_fanout.h"

#include <exception>

#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "ops/descriptor_room.h"
#include "tempera/each_server.h"
#include "tempera/tempera_client.h"
#include "text/json_members.h"

namespace tp::server_fanout {
namespace {

// Whether every entry failed with one code that asks the host to fix its
// own settings (the shared secret, the trust): that is then the answer.
bool one_settings_failure(const std::vector<ServerOutcome>& outcomes) {
  // Precondition: `outcomes` is non-empty and every entry holds a failure, since front() and each
  // failure are dereferenced unchecked.
  const FailureCode code = outcomes.front().failure->code();
  if (code != FailureKind::shared_secret && code != FailureKind::trust) return false;
  for (const ServerOutcome& outcome : outcomes) {
    if (outcome.failure->code() != code) return false;
  }
  return true;
}

}  // namespace
}  // namespace tp::server_fanout

namespace tp {

ServerOutcome outcome_of(tempera::ServerAnswer answer) {
  ServerOutcome outcome{.server = std::move(answer.server), .address = std::move(answer.address)};
  if (!answer.failure) return outcome;
  try {
    // Rethrowing is the only way to inspect an exception_ptr. A std::exception is classified by
    // as_failure; anything else becomes an UNKNOWN-status failure with no field.
    std::rethrow_exception(answer.failure);
  } catch (const std::exception& e) {
    outcome.failure = as_failure(e);
  } catch (...) {
    outcome.failure = Failure(FailureCode::of_status(tempera::StatusCode::UNKNOWN), "an unknown failure", {},
                              Failure::Report::answer_only);
  }
  return outcome;
}

}  // namespace tp

namespace tp {

std::vector<ServerOutcome> ask_every_server(const OpCall& call, const ServerQuestion& question) {
  const tempera::CallOptions call_options = call.run.call_options();
  std::vector<tempera::ServerAnswer> answers = remote_call(call, [&] {
    require_room_for_a_connection();
    return tempera::ask_each_server(
        call.run.servers, call.client->connection(),
        [&](std::size_t i, tempera::TemperaClient& client) { question(i, client, call_options); });
  });
  std::vector<ServerOutcome> outcomes;
  for (tempera::ServerAnswer& answer : answers) outcomes.push_back(outcome_of(std::move(answer)));
  return outcomes;
}

nlohmann::ordered_json server_entry(const ServerOutcome& outcome, const nlohmann::ordered_json& more) {
  nlohmann::ordered_json entry = {{"server", outcome.server}};
  if (outcome.failure) {
    entry["success"] = false;
    entry["error"] = outcome.failure->what();
    entry["code"] = outcome.failure->code().name();
    return entry;
  }
  entry["address"] = outcome.address;
  entry["success"] = true;
  // The members of `more` follow "success". One named "server", "address" or "success" would
  // overwrite that member in its existing position, because ordered_json keeps a key where it was
  // first inserted.
  for (const auto& [name, value] : more.items()) entry[name] = value;
  return entry;
}

bool any_answered(const std::vector<ServerOutcome>& outcomes) {
  for (const ServerOutcome& outcome : outcomes) {
    if (!outcome.failure) return true;
  }
  return false;
}

Failure no_answer_failure(const OpCall& call, std::string_view prefix, const std::vector<ServerOutcome>& outcomes) {
  if (server_fanout::one_settings_failure(outcomes)) {
    // The flag tells naming_ca_file whether the request named a "ca_file". For example, three
    // entries all failing on trust give the first entry's trust failure behind the prefix.
    return naming_ca_file(prefixed_failure(prefix, *outcomes.front().failure),
                          present_member(call.request, "ca_file") != nullptr);
  }
  return Failure(FailureCode::of_status(tempera::StatusCode::UNAVAILABLE), std::string(prefix) + "no server answered",
                 "host", Failure::Report::answer_only);
}

Response none_answered(const OpCall& call, const std::vector<ServerOutcome>& outcomes, nlohmann::ordered_json servers) {
  Response answer = failure_response(no_answer_failure(call, call.op.failure_prefix, outcomes), Protocol::v2);
  answer.members.emplace_back("servers", std::move(servers));
  return answer;
}

}  // namespace tp
