#include "ops/server_probes.h"

#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "ops/descriptor_room.h"
#include "ops/operations.h"
#include "tempera/tempera_client.h"
#include "text/json_members.h"

namespace tp::server_probes {
namespace {

// How one probe ended: nothing when the server answered, else its failure.
std::optional<Failure> probe_one(const tempera::ServerAddress& server, const tempera::ConnectionOptions& options,
                                 const tempera::CallOptions& call) {
  try {
    tempera::TemperaClient client({server}, options);
    client.echo(kProbeMessage, call);
    return std::nullopt;
  } catch (const std::exception& e) {
    return as_failure(e);
  }
}

// Whether every entry failed with one code that asks the host to fix its
// own settings (the shared secret, the trust): that is then the answer.
bool one_settings_failure(const std::vector<std::optional<Failure>>& failures) {
  const FailureCode code = failures.front()->code();
  if (code != FailureKind::shared_secret && code != FailureKind::trust) return false;
  for (const auto& failure : failures) {
    if (failure->code() != code) return false;
  }
  return true;
}

}  // namespace
}  // namespace tp::server_probes

namespace tp {

Response probe_servers(const OpCall& call) {
  const std::vector<tempera::ServerAddress>& servers = call.run.servers;
  const tempera::ConnectionOptions& options = call.client->connection();
  const tempera::CallOptions call_options = call.run.call_options();
  std::vector<std::optional<Failure>> failures(servers.size());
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
    if (failures[i]) {
      entry["error"] = failures[i]->what();
      entry["code"] = failures[i]->code().name();
    }
    any = any || !failures[i];
    list.push_back(std::move(entry));
  }
  if (any) return Response::ok({{"servers", std::move(list)}});
  Failure failure =
      server_probes::one_settings_failure(failures)
          ? naming_ca_file(prefixed_failure(call.op.failure_prefix, *failures.front()),
                           present_member(call.request, "ca_file") != nullptr)
          : Failure(FailureCode::of_status(tempera::StatusCode::UNAVAILABLE),
                    std::string(call.op.failure_prefix) + "no server answered", "host", Failure::Report::answer_only);
  Response answer = failure_response(failure, Protocol::v2);
  answer.members.emplace_back("servers", std::move(list));
  return answer;
}

}  // namespace tp
