#include "ops/server_probes.h"

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "ops/descriptor_room.h"
#include "ops/operations.h"
#include "ops/shared_secret_check.h"
#include "tempera/tempera_client.h"

namespace tp::server_probes {
namespace {

// The failure text of one probe, or nothing when the server answered.
std::optional<std::string> probe_one(const tempera::ServerAddress& server, const tempera::ConnectionOptions& options,
                                     const tempera::CallOptions& call) {
  try {
    tempera::TemperaClient client({server}, options);
    tempera::EchoResult reply = client.echo_reply(kProbeMessage, call);
    return shared_secret_refusal(reply, client);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace
}  // namespace tp::server_probes

namespace tp {

Response probe_servers(const OpCall& call) {
  const std::vector<tempera::ServerAddress>& servers = call.run.servers;
  const tempera::ConnectionOptions& options = call.client->connection();
  const tempera::CallOptions call_options = call.run.call_options();
  std::vector<std::optional<std::string>> failures(servers.size());
  remote_call(call, [&] {
    require_room_for_a_connection();
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      probes.emplace_back([&, i] { failures[i] = server_probes::probe_one(servers[i], options, call_options); });
    }
  });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  bool any = false;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    nlohmann::ordered_json entry = {{"server", tempera::server_text(servers[i])}, {"success", !failures[i]}};
    if (failures[i]) entry["error"] = *failures[i];
    any = any || !failures[i];
    list.push_back(std::move(entry));
  }
  if (any) return Response::ok({{"servers", std::move(list)}});
  Response failure = failure_response(
      Failure(FailureCode::of_status(tempera::StatusCode::UNAVAILABLE),
              std::string(call.op.failure_prefix) + "no server answered", "host", Failure::Report::answer_only),
      Protocol::v2);
  failure.members.emplace_back("servers", std::move(list));
  return failure;
}

}  // namespace tp
