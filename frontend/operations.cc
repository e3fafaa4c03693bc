// "test" and "models"; "generate" and "describe" live in files of their own.
#include "operations.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "descriptor_room.h"
#include "input_quotes.h"
#include "server_probes.h"
#include "shared_secret_check.h"
#include "tempera/model_filter.h"
#include "tempera/tempera_client.h"
#include "value_text.h"

namespace tp {
namespace {

constexpr std::string_view kProbeMessage = "ping-from-larkspur";

// The request's "filter": true or absent (null) filters, false does not.
bool models_filtered(const nlohmann::json& request) {
  auto filter = request.find("filter");
  if (filter == request.end() || filter->is_null()) return true;
  if (!filter->is_boolean()) {
    throw std::invalid_argument("Invalid request: \"filter\" must be true or false, got " + describe_value(*filter));
  }
  return filter->get<bool>();
}

}  // namespace

Response probe(const OpCall& call) {
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) return probe_servers(call);
  tempera::TemperaClient& client = *call.client;
  const std::string prefix = "gRPC connect/test failed: ";
  try {
    require_room_for_a_connection();
    if (call.run.protocol == Protocol::v1) {
      client.echo(kProbeMessage, call.run.call_options());
      return Response::ok();
    }
    EchoReply reply = client.echo_reply(kProbeMessage, call.run.call_options());
    if (auto refusal = shared_secret_refusal(reply, client)) return Response::failure(prefix + *refusal);
    return Response::ok();
  } catch (const std::exception& e) {
    return Response::failure(prefix + with_input_cut(e.what(), client.host()));
  }
}

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  const std::string prefix = "Model list failed: ";
  if (call.run.protocol == Protocol::v1) {
    try {
      require_room_for_a_connection();
      return Response::ok({{"models", client.list_models(true, call.run.call_options())}});
    } catch (const std::exception& e) {
      return Response::failure(prefix + with_input_cut(e.what(), client.host()));
    }
  }
  bool filtered;
  try {
    filtered = models_filtered(call.request);
  } catch (const std::invalid_argument& e) {
    return Response::failure(e.what());
  }
  try {
    require_room_for_a_connection();
    EchoReply reply = client.echo_reply("models", call.run.call_options());
    if (auto refusal = shared_secret_refusal(reply, client)) return Response::failure(prefix + *refusal);
    std::vector<std::string> files(reply.files().begin(), reply.files().end());
    if (filtered) files = tempera::filter_models(std::move(files));
    return Response::ok({{"models", std::move(files)}, {"server", client.last_server()}});
  } catch (const std::exception& e) {
    return Response::failure(prefix + with_input_cut(e.what(), client.host()));
  }
}

}  // namespace tp
