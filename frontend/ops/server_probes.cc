/*
 * Probes every host-list entry with one Echo call at the same time and answers with each entry's
 * result in list order. The op succeeds when at least one entry answered.
 */
#include "ops/server_probes.h"

#include "ops/operations.h"
#include "ops/server_fanout.h"
#include "tempera/tempera_client.h"

namespace tp {

Response probe_servers(const OpCall& call) {
  std::vector<ServerOutcome> outcomes =
      ask_every_server(call, [](std::size_t, tempera::TemperaClient& client, const tempera::CallOptions& options) {
        // The entry index is ignored: every entry gets the same probe message.
        client.echo(kProbeMessage, options);
      });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ServerOutcome& outcome : outcomes) list.push_back(server_entry(outcome));
  if (any_answered(outcomes)) return Response::ok({{"servers", std::move(list)}});
  return none_answered(call, outcomes, std::move(list));
}

}  // namespace tp
