// "test" and "models"; "generate" and "describe" live in files of their own.
#include "ops/operations.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "intake/member_readers.h"
#include "ops/descriptor_room.h"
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

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  const bool filtered = call.run.protocol == Protocol::v1 || read_flag(call.request, "filter");
  std::vector<std::string> models = remote_call(call, [&] {
    require_room_for_a_connection();
    return client.list_models(filtered, call.run.call_options());
  });
  if (call.run.protocol == Protocol::v1) return Response::ok({{"models", std::move(models)}});
  return Response::ok({{"models", std::move(models)}, {"server", client.last_server()}});
}

}  // namespace tp
