// "test" and "models"; "generate" lives in its own file.
#include <exception>

#include "descriptor_room.h"
#include "front_end.h"
#include "input_quotes.h"
#include "model_filter.h"
#include "tempera/error.h"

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
    client._connect();
    EchoRequest request;
    request.set_name("models");
    EchoReply reply;
    grpc::ClientContext context;
    grpc::Status status = client._stub().Echo(&context, request, &reply);
    if (!status.ok()) throw tempera::RpcError(status);
    std::vector<std::string> files(reply.files().begin(), reply.files().end());
    return Response::ok({{"models", filter_models(files)}});
  } catch (const std::exception& e) {
    return Response::failure("Model list failed: " + with_input_cut(e.what(), client.host()));
  }
}

}  // namespace tp
