#include "front_end.h"

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>

#include "answer/failure_answer.h"
#include "answer/failure_codes.h"
#include "answer/fixed_texts.h"
#include "answer/protocol.h"
#include "intake/connection_request.h"
#include "intake/request.h"
#include "intake/request_members.h"
#include "intake/run_members.h"
#include "line_stream.h"
#include "ops/op_table.h"
#include "request_line.h"
#include "tempera_internal/one_line.h"

namespace tp::front_end {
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

// Writes the answer to `failure` and, unless the failure is answered only,
// its diagnostic.
int answer_failure(LineWriter& out, std::ostream& err, const Failure& failure, Protocol protocol) {
  std::optional<std::string> diagnostic;
  if (!failure.answer_only()) diagnostic = failure.what();
  return answer(out, err, failure_response(failure, protocol), diagnostic);
}

// The failure of a run that a stop request ended.
Failure interrupted(const Interruption& interruption) {
  return Failure(FailureKind::interrupted, interruption.failure_text());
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

// Parses the request into `intake` and checks what the protocol requires
// before the op is looked at; `intake.protocol` is set as soon as it is known.
// Throws IntakeFailure.
void take_in(const RequestLine& line, Intake& intake) {
  intake.request = parse_request(line.text());
  intake.protocol = read_protocol(intake.request);
  if (intake.protocol == Protocol::v2) {
    check_request_members(intake.request);
    intake.host = read_host_options(intake.request);
  }
  intake.envelope = read_envelope(intake.request, intake.protocol);
  if (intake.protocol == Protocol::v2)
    intake.connection = read_connection_request(intake.request, intake.envelope.port);
}

// Runs an op that needs the server, or refuses an unknown op.
Response dispatch(const Intake& intake, const Op* op, tempera::TemperaClient& client, const RunContext& run) {
  if (!op) throw IntakeFailure(unknown_op_text(intake.envelope.op, intake.protocol), "op");
  return op->handler({.op = *op, .request = intake.request, .client = &client, .run = run});
}

tempera::TemperaClient make_client(const FrontEndSetup& setup, const Intake& intake) {
  tempera::ConnectionOptions options = intake.connection.options;
  if (!options.trust_file) options.trust_file = setup.trust_file;
  if (!intake.connection.servers.empty()) return tempera::TemperaClient(intake.connection.servers, std::move(options));
  const Envelope& envelope = intake.envelope;
  if (setup.make_client) return setup.make_client(envelope.host, envelope.port, std::move(options));
  return tempera::TemperaClient(envelope.host, envelope.port, std::move(options));
}

// The moment the run's "timeout" ends, from now; unset without one.
std::optional<std::chrono::steady_clock::time_point> deadline_of(const HostOptions& host) {
  if (!host.timeout) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(*host.timeout);
}

}  // namespace
}  // namespace tp::front_end

namespace tp {

int run_front_end(int in_fd, LineWriter& out, std::ostream& err, const FrontEndSetup& setup) noexcept {
  Interruption* interruption = setup.interruption;
  // Every path passes its answer's status through here.
  auto answered = [&setup](int status) {
    if (setup.answered) setup.answered(status);
    return status;
  };
  front_end::Intake intake;
  try {
    std::optional<RequestLine> line = read_request_line(in_fd, interruption ? interruption->wake_fd() : -1);
    if (!line) throw IntakeFailure(std::string(fixed_text(FixedText::no_input)));
    front_end::take_in(*line, intake);
  } catch (const ReadInterrupted&) {
    return answered(front_end::answer_failure(out, err, front_end::interrupted(*interruption), intake.protocol));
  } catch (const Failure& failure) {  // IntakeFailure, and a CA file that cannot serve
    return answered(front_end::answer_failure(out, err, failure, intake.protocol));
  } catch (const std::exception& e) {
    // Out of memory or the like while reading the request.
    Failure failure(FailureKind::system, std::string("Invalid request: ") + e.what(), {}, Failure::Report::answer_only);
    return answered(front_end::answer_failure(out, err, failure, intake.protocol));
  }
  const Op* op = find_op(intake.envelope.op, intake.protocol);
  if (op && intake.host.dry_run && !op->reads(request_member("dry_run"))) {
    IntakeFailure failure(unread_member_text(request_member("dry_run")), "dry_run");
    return answered(front_end::answer_failure(out, err, failure, intake.protocol));
  }
  if (op && !op->needs_server) {
    if (interruption && interruption->requested())
      return answered(front_end::answer_failure(out, err, front_end::interrupted(*interruption), intake.protocol));
    const RunContext run{.protocol = intake.protocol, .host = intake.host, .temp_dir = setup.temp_dir};
    try {
      return answered(front_end::answer(
          out, err, op->handler({.op = *op, .request = intake.request, .client = nullptr, .run = run})));
    } catch (const std::exception& e) {
      return answered(front_end::answer_failure(out, err, as_failure(e), intake.protocol));
    }
  }

  LineStream library_log(out);
  front_end::LineEvents events(out);
  std::optional<tempera::TemperaClient> client;
  Response response;
  std::optional<Failure> failure;
  bool settled = false;
  try {
    RunContext run{.protocol = intake.protocol,
                   .host = intake.host,
                   .stop = interruption ? interruption->token() : std::stop_token(),
                   .deadline = front_end::deadline_of(intake.host),
                   .library_log = intake.protocol == Protocol::v1 ? &library_log : nullptr,
                   .events = intake.host.progress ? &events : nullptr,
                   .servers = intake.connection.servers,
                   .temp_dir = setup.temp_dir,
                   .settled = &settled};
    client.emplace(front_end::make_client(setup, intake));
    response = front_end::dispatch(intake, op, *client, run);
  } catch (const std::exception& e) {
    failure = as_failure(e, FailureSite::run, intake.envelope.host);
  } catch (...) {
    failure = Failure(FailureKind::system, "unknown failure");
  }
  library_log.flush();

  int status;
  if (interruption && interruption->requested() && !settled) {
    status = front_end::answer_failure(out, err, front_end::interrupted(*interruption), intake.protocol);
  } else if (failure) {
    status = front_end::answer_failure(out, err, *failure, intake.protocol);
  } else {
    status = front_end::answer(out, err, response);
  }
  answered(status);
  if (client) client->close();
  return status;
}

int answer_closed_output(std::ostream& err) {
  front_end::write_diagnostic(err, std::string(front_end::kUnwritable) + "standard output is closed");
  return 1;
}

}  // namespace tp
