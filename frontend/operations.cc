// "test" and "models"; "generate" and "describe" live in files of their own.
#include "operations.h"

#include <exception>

#include "descriptor_room.h"
#include "input_quotes.h"
#include "tempera/tempera_client.h"

namespace tp {

Response probe(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  try {
    require_room_for_a_connection();
    client.echo("ping-from-larkspur", call.run.call_options());
    return Response::ok();
  } catch (const std::exception& e) {
    return Response::failure("gRPC connect/test failed: " + with_input_cut(e.what(), client.host()));
  }
}

Response list_models(const OpCall& call) {
  tempera::TemperaClient& client = *call.client;
  try {
    require_room_for_a_connection();
    return Response::ok({{"models", client.list_models(true, call.run.call_options())}});
  } catch (const std::exception& e) {
    return Response::failure("Model list failed: " + with_input_cut(e.what(), client.host()));
  }
}

}  // namespace tp
