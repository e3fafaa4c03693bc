#include "front_end.h"

#include <exception>
#include <optional>
#include <ostream>

#include "input_quotes.h"
#include "request.h"
#include "request_line.h"
#include "tempera_internal/one_line.h"
#include "tempera_internal/quoted_text.h"

namespace tp {
namespace {

constexpr std::string_view kUnwritable = "cannot write the response: ";

void write_diagnostic(std::ostream& err, const std::string& diagnostic) {
  err << "tp_grpc_client error: " << tempera::one_line(diagnostic) << '\n';
  err.flush();
}

// Writes the response line and then the diagnostic, if any; a response line
// that cannot be written takes the diagnostic's place. Returns the exit
// status.
int answer(LineWriter& out, std::ostream& err, const Response& response,
           const std::optional<std::string>& diagnostic = std::nullopt) {
  if (!out.write_line(format_response_line(response))) {
    write_diagnostic(err, std::string(kUnwritable) + out.reason());
    return 1;
  }
  if (diagnostic) write_diagnostic(err, *diagnostic);
  return response.success() ? 0 : 1;
}

Response dispatch(const Envelope& envelope, const nlohmann::json& request, tempera::TemperaClient& client) {
  if (envelope.op == "test") return probe(client);
  if (envelope.op == "models") return list_models(client);
  if (envelope.op == "generate") return generate(request, client);
  return Response::failure("Unknown op '" + tempera::quoted_text(envelope.op) + "' (expected test/models/generate)");
}

}  // namespace

int run_front_end(int in_fd, LineWriter& out, std::ostream& err) {
  nlohmann::json request;
  Envelope envelope;
  try {
    std::optional<RequestLine> line = read_request_line(in_fd);
    if (!line) throw IntakeFailure("No input on stdin");
    request = parse_request(line->text());
    envelope = read_envelope(request);
  } catch (const IntakeFailure& failure) {
    return answer(out, err, Response::failure(failure.what()));
  } catch (const std::exception& e) {
    // Out of memory or the like while reading the request.
    return answer(out, err, Response::failure(std::string("Invalid request: ") + e.what()));
  }

  std::optional<tempera::TemperaClient> client;
  Response response;
  std::optional<std::string> diagnostic;
  try {
    client.emplace(envelope.host, envelope.port);
    response = dispatch(envelope, request, *client);
  } catch (const std::exception& e) {
    diagnostic = with_input_cut(e.what(), envelope.host);
  } catch (...) {
    diagnostic = "unknown failure";
  }
  if (diagnostic) response = Response::failure(*diagnostic);

  int status = answer(out, err, response, diagnostic);
  if (client) client->close();
  return status;
}

int answer_closed_output(std::ostream& err) {
  write_diagnostic(err, std::string(kUnwritable) + "standard output is closed");
  return 1;
}

}  // namespace tp
