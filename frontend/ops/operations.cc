// "test" and "models"; "generate" and "describe" live in files of their own.
#include "ops/operations.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "intake/member_readers.h"
#include "ops/descriptor_room.h"
#include "ops/server_fanout.h"
#include "ops/server_probes.h"
#include "tempera/tempera_client.h"

namespace tp {

Response probe(const OpCall& call) {
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) return probe_servers(call);
  tempera::TemperaClient& client = *call.client;
  remote_call(call, [&] {
    require_room_for_a_connection();
    // A server that answers the probe passes protocol 1's "test", whatever
    // its reply says of the shared secret; protocol 2 fails on it
    // (tempera::SharedSecretError).
    if (call.run.protocol == Protocol::v1) {
      client.echo_reply(kProbeMessage, call.run.call_options());
    } else {
      client.echo(kProbeMessage, call.run.call_options());
    }
  });
  return Response::ok();
}

namespace operations {
namespace {

// "models" over a host list: every server asked at once, the union of their
// lists in the order first seen, and each server's own answer.
Response list_models_of_every_server(const OpCall& call, bool filtered) {
  std::vector<std::vector<std::string>> lists(call.run.servers.size());
  std::vector<ServerOutcome> outcomes =
      ask_every_server(call, [&](std::size_t i, tempera::TemperaClient& client, const tempera::CallOptions& options) {
        lists[i] = client.list_models(filtered, options);
      });
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  std::vector<std::string> models;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    servers.push_back(server_entry(outcomes[i], {{"models", lists[i]}}));
    if (outcomes[i].failure) continue;
    for (const std::string& model : lists[i]) {
      if (seen.insert(model).second) models.push_back(model);
    }
  }
  if (!any_answered(outcomes)) return none_answered(call, outcomes, std::move(servers));
  return Response::ok({{"models", std::move(models)}, {"servers", std::move(servers)}});
}

}  // namespace
}  // namespace operations

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  const bool filtered = call.run.protocol == Protocol::v1 || read_flag(call.request, "filter");
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) {
    return operations::list_models_of_every_server(call, filtered);
  }
  std::vector<std::string> models = remote_call(call, [&] {
    require_room_for_a_connection();
    return client.list_models(filtered, call.run.call_options());
  });
  if (call.run.protocol == Protocol::v1) return Response::ok({{"models", std::move(models)}});
  return Response::ok(
      {{"models", std::move(models)}, {"server", client.last_entry()}, {"address", client.last_server()}});
}

}  // namespace tp
