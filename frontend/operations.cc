// "test" and "models"; "generate" lives in its own file.
#include <exception>

#include "descriptor_room.h"
#include "front_end.h"
#include "input_quotes.h"

namespace tp {

Response probe(tempera::TemperaClient& client) {
  try {
    require_room_for_a_connection();
    client.echo("ping-from-larkspur");
    return Response::ok();
  } catch (const std::exception& e) {
    return Response::failure("gRPC connect/test failed: " + with_input_cut(e.what(), client.host()));
  }
}

Response list_models(tempera::TemperaClient& client) {
  try {
    require_room_for_a_connection();
    return Response::ok({{"models", client.list_models()}});
  } catch (const std::exception& e) {
    return Response::failure("Model list failed: " + with_input_cut(e.what(), client.host()));
  }
}

}  // namespace tp
