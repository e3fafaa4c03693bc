// "test" and "models"; "generate" and "describe" live in files of their own.
#include <exception>

#include "descriptor_room.h"
#include "front_end.h"
#include "input_quotes.h"

namespace tp {

Response probe(tempera::TemperaClient& client, const RunContext& run) {
  try {
    require_room_for_a_connection();
    client.echo("ping-from-larkspur", run.call_options());
    return Response::ok();
  } catch (const std::exception& e) {
    return Response::failure("gRPC connect/test failed: " + with_input_cut(e.what(), client.host()));
  }
}

Response list_models(tempera::TemperaClient& client, const RunContext& run) {
  try {
    require_room_for_a_connection();
    return Response::ok({{"models", client.list_models(true, run.call_options())}});
  } catch (const std::exception& e) {
    return Response::failure("Model list failed: " + with_input_cut(e.what(), client.host()));
  }
}

}  // namespace tp
