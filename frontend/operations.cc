// "test" and "models"; "generate" lives in its own file.
#include <exception>

#include "front_end.h"

namespace tp {

Response probe(tempera::TemperaClient& client) {
  try {
    client.echo("ping-from-larkspur");
    return Response::ok();
  } catch (const std::exception& e) {
    return Response::failure(std::string("gRPC connect/test failed: ") + e.what());
  }
}

Response list_models(tempera::TemperaClient& client) {
  try {
    return Response::ok({{"models", client.list_models()}});
  } catch (const std::exception& e) {
    return Response::failure(std::string("Model list failed: ") + e.what());
  }
}

}  // namespace tp
