// "test" and "models"; "generate" and "describe" live in files of their own.
#include "ops/operations.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "intake/member_readers.h"
#include "ops/descriptor_room.h"
#include "ops/server_probes.h"
#include "ops/shared_secret_check.h"
#include "tempera/model_filter.h"
#include "tempera/tempera_client.h"

namespace tp {

Response probe(const OpCall& call) {
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) return probe_servers(call);
  tempera::TemperaClient& client = *call.client;
  if (call.run.protocol == Protocol::v1) {
    remote_call(call, [&] {
      require_room_for_a_connection();
      client.echo(kProbeMessage, call.run.call_options());
    });
    return Response::ok();
  }
  const tempera::EchoResult reply = remote_call(call, [&] {
    require_room_for_a_connection();
    return client.echo_reply(kProbeMessage, call.run.call_options());
  });
  if (auto refusal = shared_secret_refusal(reply, client)) {
    throw shared_secret_failure(call.op.failure_prefix, *refusal);
  }
  return Response::ok();
}

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  if (call.run.protocol == Protocol::v1) {
    std::vector<std::string> models = remote_call(call, [&] {
      require_room_for_a_connection();
      return client.list_models(true, call.run.call_options());
    });
    return Response::ok({{"models", std::move(models)}});
  }
  const bool filtered = read_flag(call.request, "filter");
  const tempera::EchoResult reply = remote_call(call, [&] {
    require_room_for_a_connection();
    return client.echo_reply("models", call.run.call_options());
  });
  if (auto refusal = shared_secret_refusal(reply, client)) {
    throw shared_secret_failure(call.op.failure_prefix, *refusal);
  }
  std::vector<std::string> files = reply.files;
  if (filtered) files = tempera::filter_models(std::move(files));
  return Response::ok({{"models", std::move(files)}, {"server", client.last_server()}});
}

}  // namespace tp
