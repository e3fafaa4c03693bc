// "test" and "models"; "generate" lives in its own file.
#include <exception>

#include "front_end.h"
#include "model_filter.h"
#include "tempera/error.h"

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
    return Response::failure(std::string("Model list failed: ") + e.what());
  }
}

}  // namespace tp
