// "test" and "models"; "generate" and "describe" live in files of their own.
#include "ops/operations.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "answer/failure.h"
#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "intake/member_readers.h"
#include "ops/descriptor_room.h"
#include "ops/server_probes.h"
#include "ops/shared_secret_check.h"
#include "tempera/model_filter.h"
#include "tempera/tempera_client.h"

namespace tp::operations {
namespace {

constexpr std::string_view kProbeMessage = "ping-from-larkspur";

// The failure of a call, answered with `what` before its text.
[[noreturn]] void fail_call(std::string_view what, const std::exception& e, const tempera::TemperaClient& client) {
  Failure failure = as_failure(e, failure_code::system, client.host());
  throw Failure(failure.code(), std::string(what) + failure.what(), failure.field(), Failure::Report::answer_only);
}

}  // namespace
}  // namespace tp::operations

namespace tp {

Response probe(const OpCall& call) {
  if (call.run.protocol == Protocol::v2 && !call.run.servers.empty()) return probe_servers(call);
  tempera::TemperaClient& client = *call.client;
  const std::string_view prefix = call.op.failure_prefix;
  std::optional<std::string> refusal;
  try {
    require_room_for_a_connection();
    if (call.run.protocol == Protocol::v1) {
      client.echo(operations::kProbeMessage, call.run.call_options());
      return Response::ok();
    }
    refusal = shared_secret_refusal(client.echo_reply(operations::kProbeMessage, call.run.call_options()), client);
  } catch (const std::exception& e) {
    operations::fail_call(prefix, e, client);
  }
  if (refusal) throw shared_secret_failure(prefix, *refusal);
  return Response::ok();
}

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  const std::string_view prefix = call.op.failure_prefix;
  if (call.run.protocol == Protocol::v1) {
    try {
      require_room_for_a_connection();
      return Response::ok({{"models", client.list_models(true, call.run.call_options())}});
    } catch (const std::exception& e) {
      operations::fail_call(prefix, e, client);
    }
  }
  const bool filtered = read_flag(call.request, "filter");
  EchoReply reply;
  try {
    require_room_for_a_connection();
    reply = client.echo_reply("models", call.run.call_options());
  } catch (const std::exception& e) {
    operations::fail_call(prefix, e, client);
  }
  if (auto refusal = shared_secret_refusal(reply, client)) throw shared_secret_failure(prefix, *refusal);
  std::vector<std::string> files(reply.files().begin(), reply.files().end());
  if (filtered) files = tempera::filter_models(std::move(files));
  return Response::ok({{"models", std::move(files)}, {"server", client.last_server()}});
}

}  // namespace tp
