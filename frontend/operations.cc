// "test" and "models"; "generate" and "describe" live in files of their own.
#include "operations.h"

#include <exception>

#include "descriptor_room.h"
#include "failure_answer.h"
#include "failure_codes.h"
#include "tempera/tempera_client.h"

namespace tp {
namespace {

// The failure of a call, answered with `what` before its text.
[[noreturn]] void fail_call(std::string_view what, const std::exception& e, const tempera::TemperaClient& client) {
  Failure failure = as_failure(e, failure_code::system, client.host());
  throw Failure(failure.code(), std::string(what) + failure.what(), failure.field(), Failure::Report::answer_only);
}

}  // namespace

Response probe(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  try {
    require_room_for_a_connection();
    client.echo("ping-from-larkspur", call.run.call_options());
    return Response::ok();
  } catch (const std::exception& e) {
    fail_call("gRPC connect/test failed: ", e, client);
  }
}

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  try {
    require_room_for_a_connection();
    return Response::ok({{"models", client.list_models(true, call.run.call_options())}});
  } catch (const std::exception& e) {
    fail_call("Model list failed: ", e, client);
  }
}

}  // namespace tp
