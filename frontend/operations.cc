// "test" and "models"; "generate" and "describe" live in files of their own.
#include "operations.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "descriptor_room.h"
#include "failure_answer.h"
#include "failure_codes.h"
#include "request.h"
#include "server_probes.h"
#include "shared_secret_check.h"
#include "tempera/model_filter.h"
#include "tempera/tempera_client.h"

namespace tp {
namespace operations {

constexpr std::string_view kProbeMessage = "ping-from-larkspur";

// The failure of a call, answered with `what` before its text.
[[noreturn]] void fail_call(std::string_view what, const std::exception& e, const tempera::TemperaClient& client) {
  // The exception is converted as the run would convert it, with failure_code::system and the host
  // as inputs. Its code and field are kept, and `what` is prefixed to its text.
  Failure failure = as_failure(e, failure_code::system, client.host());
  throw Failure(failure.code(), std::string(what) + failure.what(), failure.field(), Failure::Report::answer_only);
}

// The request's "filter": true or absent (null) filters, false does not.
bool models_filtered(const nlohmann::json& request) {
  auto filter = request.find("filter");
  // An absent or null "filter" filters. Any value other than a boolean, such as 1 or "no", is
  // refused with field "filter".
  if (filter == request.end() || filter->is_null()) return true;
  if (!filter->is_boolean()) throw IntakeFailure(wrong_value_text("filter", "true or false", *filter), "filter");
  return filter->get<bool>();
}

}  // namespace operations

Response probe(const OpCall& call) {
  using namespace operations;
  // In protocol 2, a request with a server list is probed server by server; otherwise the single
  // client is used.
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) return probe_servers(call);
  tempera::TemperaClient& client = *call.client;
  constexpr std::string_view kPrefix = "gRPC connect/test failed: ";
  std::optional<std::string> refusal;
  try {
    // This check sits inside the try, so its failure gets the same prefix as a failed call.
    require_room_for_a_connection();
    // Protocol 1 needs only a successful echo. Protocol 2 also checks the reply for a
    // shared-secret refusal.
    if (call.run.protocol == Protocol::v1) {
      client.echo(kProbeMessage, call.run.call_options());
      return Response::ok();
    }
    refusal = shared_secret_refusal(client.echo_reply(kProbeMessage, call.run.call_options()), client);
  } catch (const std::exception& e) {
    fail_call(kPrefix, e, client);
  }
  // The refusal is thrown outside the try, so the catch does not rewrap it through fail_call.
  if (refusal) throw shared_secret_failure(kPrefix, *refusal);
  return Response::ok();
}

Response list_models(const OpCall& call) {
  using namespace operations;
  tempera::TemperaClient& client = *call.client;
  constexpr std::string_view kPrefix = "Model list failed: ";
  if (call.run.protocol == Protocol::v1) {
    try {
      require_room_for_a_connection();
      // Protocol 1 returns inside the try, and fail_call never returns, so control cannot fall
      // into the protocol-2 path.
      return Response::ok({{"models", client.list_models(true, call.run.call_options())}});
    } catch (const std::exception& e) {
      fail_call(kPrefix, e, client);
    }
  }
  // "filter" is read before any remote call, so a bad value fails without contacting the server.
  const bool filtered = models_filtered(call.request);
  tempera::EchoResult reply;
  try {
    require_room_for_a_connection();
    reply = client.echo_reply("models", call.run.call_options());
  } catch (const std::exception& e) {
    fail_call(kPrefix, e, client);
  }
  if (auto refusal = shared_secret_refusal(reply, client)) throw shared_secret_failure(kPrefix, *refusal);
  std::vector<std::string> files = std::move(reply.files);
  if (filtered) files = tempera::filter_models(std::move(files));
  // The answer also names the server that replied, as last_server reports it.
  return Response::ok({{"models", std::move(files)}, {"server", client.last_server()}});
}

}  // namespace tp
