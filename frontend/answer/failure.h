// The front end's failures: one type carrying the text of the answer, a code
// a host can act on and, when one request member is at fault, its name.
// Thrown where the fault is found; any other exception is taken as one by
// as_failure (failure_answer.h) where the run answers.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "answer/failure_codes.h"

namespace tp {

// A failure of the run. what() is the whole "error" text of the answer.
class Failure : public std::runtime_error {
 public:
  // Whether the run also writes the "tp_grpc_client error: ..." line on
  // standard error: failures that an operation answers itself do not.
  enum class Report { with_diagnostic, answer_only };

  // `code` as failure_codes.h lists them; `field` the request member at fault
  // as the request wrote it ("prompt", "config.steps", "config.loras[1].weight"),
  // or "" when no one member is. Every "output" failure names "output_path":
  // the member that chooses where the images go.
  Failure(FailureCode code, std::string message, std::string field = {}, Report report = Report::with_diagnostic);

  FailureCode code() const { return code_; }
  const std::string& field() const { return field_; }
  bool answer_only() const { return report_ == Report::answer_only; }

 private:
  FailureCode code_;
  std::string field_;
  Report report_;
};

// A request the front end refuses as invalid ("invalid_request"), answered
// without a standard-error line. what() is the whole "error" text of the
// failure response; `field` the member at fault, if one is.
class IntakeFailure : public Failure {
 public:
  explicit IntakeFailure(std::string message, std::string field = {})
      : Failure(FailureKind::invalid_request, std::move(message), std::move(field), Report::answer_only) {}
};

// The one grammar in which a failure describes a wrong value:
//   "steps" must be an integer, got "x"
// `name` is the member or key as a field names it, `expected` what it must be
// ("a text", "an integer from 0 to 65535"), the value shown as
// describe_value (text/value_text.h) shows it.
std::string wrong_value_text(std::string_view name, std::string_view expected, const nlohmann::json& value);

// The failure text for a request text that holds U+0000 where a name that
// the system takes (a path, a host) is expected: no such name can hold it.
std::string nul_refusal(std::string_view key);

// The name of config key `key` as a field gives it: "config.steps".
std::string config_field(std::string_view key);

}  // namespace tp
