#include "front_end.h"

#include <exception>
#include <optional>
#include <ostream>

#include "request.h"
#include "request_line.h"
#include "tempera/one_line.h"

namespace tp {
namespace {

void write_response(std::ostream& out, const Response& response) {
  out << format_response_line(response);
  out.flush();
}

Response dispatch(const Envelope& envelope, const nlohmann::json& request, tempera::TemperaClient& client) {
  if (envelope.op == "test") return probe(client);
  if (envelope.op == "models") return list_models(client);
  if (envelope.op == "generate") return generate(request, client);
  return Response::failure("Unknown op '" + envelope.op + "' (expected test/models/generate)");
}

}  // namespace

int run_front_end(int in_fd, std::ostream& out, std::ostream& err) {
  nlohmann::json request;
  Envelope envelope;
  try {
    std::optional<std::string> line = read_request_line(in_fd);
    if (!line) throw IntakeFailure("No input on stdin");
    request = parse_request(*line);
    envelope = read_envelope(request);
  } catch (const IntakeFailure& failure) {
    write_response(out, Response::failure(failure.what()));
    return 1;
  } catch (const std::exception& e) {
    // Out of memory or the like while reading the request.
    write_response(out, Response::failure(std::string("Invalid request: ") + e.what()));
    return 1;
  }

  std::optional<tempera::TemperaClient> client;
  Response response;
  std::optional<std::string> diagnostic;
  try {
    client.emplace(envelope.host, envelope.port);
    response = dispatch(envelope, request, *client);
  } catch (const std::exception& e) {
    diagnostic = e.what();
  } catch (...) {
    diagnostic = "unknown failure";
  }
  if (diagnostic) response = Response::failure(*diagnostic);

  write_response(out, response);
  if (diagnostic) {
    err << "tp_grpc_client error: " << tempera::one_line(*diagnostic) << '\n';
    err.flush();
  }
  if (client) client->close();
  return response.success() ? 0 : 1;
}

}  // namespace tp
