#include "front_end.h"

#include <exception>
#include <optional>
#include <ostream>

#include "connection_request.h"
#include "input_quotes.h"
#include "line_stream.h"
#include "op_table.h"
#include "protocol.h"
#include "request.h"
#include "request_line.h"
#include "request_members.h"
#include "tempera_internal/one_line.h"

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

// The failure of a run that a stop request ended, with its diagnostic.
int answer_interrupted(LineWriter& out, std::ostream& err, const Interruption& interruption) {
  std::string text = interruption.failure_text();
  return answer(out, err, Response::failure(text), text);
}

// Event lines through the run's writer; a line that cannot be written ends
// the operation.
class LineEvents : public EventSink {
 public:
  explicit LineEvents(LineWriter& out) : out_(out) {}
  void write(const Response& event) override {
    if (!out_.write_line(format_response_line(event))) throw OutputLost("cannot write an event line: " + out_.reason());
  }

 private:
  LineWriter& out_;
};

// What intake takes from the request line.
struct Intake {
  nlohmann::json request;
  Protocol protocol = Protocol::v1;
  HostOptions host;
  Envelope envelope;
  ConnectionRequest connection;
};

// Parses the request and checks what the protocol requires before the op is
// looked at. Throws IntakeFailure.
Intake take_in(const RequestLine& line) {
  Intake intake;
  intake.request = parse_request(line.text());
  intake.protocol = read_protocol(intake.request);
  if (intake.protocol == Protocol::v2) {
    check_request_members(intake.request);
    intake.host = read_host_options(intake.request);
  }
  intake.envelope = read_envelope(intake.request);
  if (intake.protocol == Protocol::v2)
    intake.connection = read_connection_request(intake.request, intake.envelope.port);
  return intake;
}

// Runs an op that needs the server, or answers that the op is unknown.
Response dispatch(const Intake& intake, const Op* op, tempera::TemperaClient& client, const RunContext& run) {
  if (!op) return Response::failure(unknown_op_text(intake.envelope.op, intake.protocol));
  return op->handler({.request = intake.request, .client = &client, .run = run});
}

tempera::TemperaClient make_client(const FrontEndSetup& setup, const Intake& intake) {
  tempera::ConnectionOptions options = intake.connection.options;
  if (!options.trust_file) options.trust_file = setup.trust_file;
  if (!intake.connection.servers.empty()) return tempera::TemperaClient(intake.connection.servers, std::move(options));
  const Envelope& envelope = intake.envelope;
  if (setup.make_client) return setup.make_client(envelope.host, envelope.port, std::move(options));
  return tempera::TemperaClient(envelope.host, envelope.port, std::move(options));
}

}  // namespace

int run_front_end(int in_fd, LineWriter& out, std::ostream& err, const FrontEndSetup& setup) {
  Interruption* interruption = setup.interruption;
  // Every path passes its answer's status through here.
  auto answered = [&setup](int status) {
    if (setup.answered) setup.answered(status);
    return status;
  };
  Intake intake;
  try {
    std::optional<RequestLine> line = read_request_line(in_fd, interruption ? interruption->wake_fd() : -1);
    if (!line) throw IntakeFailure("No input on stdin");
    intake = take_in(*line);
  } catch (const ReadInterrupted&) {
    return answered(answer_interrupted(out, err, *interruption));
  } catch (const IntakeFailure& failure) {
    return answered(answer(out, err, Response::failure(failure.what())));
  } catch (const std::exception& e) {
    // Out of memory or the like while reading the request.
    return answered(answer(out, err, Response::failure(std::string("Invalid request: ") + e.what())));
  }
  const Op* op = find_op(intake.envelope.op, intake.protocol);
  if (op && !op->needs_server) {
    if (interruption && interruption->requested()) return answered(answer_interrupted(out, err, *interruption));
    const RunContext run{.protocol = intake.protocol, .host = intake.host, .temp_dir = setup.temp_dir};
    return answered(answer(out, err, op->handler({.request = intake.request, .client = nullptr, .run = run})));
  }

  LineStream library_log(out);
  LineEvents events(out);
  std::optional<tempera::TemperaClient> client;
  Response response;
  std::optional<std::string> diagnostic;
  bool settled = false;
  try {
    RunContext run{.protocol = intake.protocol,
                   .host = intake.host,
                   .stop = interruption ? interruption->token() : std::stop_token(),
                   .library_log = intake.protocol == Protocol::v1 ? &library_log : nullptr,
                   .events = intake.host.progress ? &events : nullptr,
                   .servers = intake.connection.servers,
                   .temp_dir = setup.temp_dir,
                   .settled = &settled};
    client.emplace(make_client(setup, intake));
    response = dispatch(intake, op, *client, run);
  } catch (const std::exception& e) {
    diagnostic = with_input_cut(e.what(), intake.envelope.host);
  } catch (...) {
    diagnostic = "unknown failure";
  }
  if (diagnostic) response = Response::failure(*diagnostic);
  library_log.flush();

  int status;
  if (interruption && interruption->requested() && !settled) {
    status = answer_interrupted(out, err, *interruption);
  } else {
    status = answer(out, err, response, diagnostic);
  }
  answered(status);
  if (client) client->close();
  return status;
}

int answer_closed_output(std::ostream& err) {
  write_diagnostic(err, std::string(kUnwritable) + "standard output is closed");
  return 1;
}

}  // namespace tp
