/*
 * Turns exceptions into Failures and Failures into responses. classified picks the code and field
 * by testing the exception's type and cause in a fixed order, with code_of giving a site's code.
 * as_failure, prefixed_failure and naming_ca_file build on that result, and failure_response
 * writes a Failure as the answer.
 */
#include "answer/failure_answer.h"

#include <new>
#include <string>

#include "answer/failure_codes.h"
#include "text/input_quotes.h"

namespace tp::failure_answer {
namespace {

// run has no code of its own and falls to "system".
FailureCode code_of(FailureSite site) {
  switch (site) {
    case FailureSite::reference_image:
      return FailureKind::reference_image;
    case FailureSite::server_image:
      return FailureKind::server_image;
    case FailureSite::output:
      return FailureKind::output;
    case FailureSite::run:
      break;
  }
  return FailureKind::system;
}

// The code of `e`, and its field, as as_failure gives them.
std::pair<FailureCode, std::string> classified(const std::exception& e, FailureSite site) {
  const auto* error = dynamic_cast<const tempera::Error*>(&e);
  if (!error) return {FailureKind::system, {}};  // std::bad_alloc and the rest
  // This test comes before the subtype tests, but site_decides is false for RpcError and
  // ConfigRangeError, so both still reach their own tests. Only reference_image names a field.
  if (site_decides(*error)) return {code_of(site), site == FailureSite::reference_image ? "reference_image_path" : ""};
  if (const auto* rpc = dynamic_cast<const tempera::RpcError*>(error)) {
    return {rpc->untrusted() ? FailureKind::trust : FailureCode::of_status(rpc->code()), {}};
  }
  if (dynamic_cast<const tempera::ConfigRangeError*>(error)) return {FailureKind::invalid_setting, {}};
  if (error->cause() == tempera::ErrorCause::shared_secret) return {FailureKind::shared_secret, "shared_secret"};
  if (error->cause() == tempera::ErrorCause::trust) {
    const auto* trust = dynamic_cast<const tempera::TrustError*>(error);
    return {FailureKind::trust, trust && trust->reason() == tempera::TrustReason::name_mismatch ? "tls_name" : ""};
  }
  // Only the resource cause can arrive here, since site_decides took the others or they were
  // matched above.
  return {FailureKind::system, {}};  // a refused resource
}

}  // namespace
}  // namespace tp::failure_answer

namespace tp {

Failure as_failure(const std::exception& e, FailureSite site, std::string_view input) {
  // A Failure passes through unchanged, keeping its field and report. Any other exception gets
  // text cut by with_input_cut and the default with_diagnostic report.
  if (const auto* failure = dynamic_cast<const Failure*>(&e)) return *failure;
  auto [code, field] = failure_answer::classified(e, site);
  return Failure(code, with_input_cut(e.what(), input), std::move(field));
}

bool site_decides(const tempera::Error& e) {
  if (dynamic_cast<const tempera::RpcError*>(&e) || dynamic_cast<const tempera::ConfigRangeError*>(&e)) return false;
  switch (e.cause()) {
    case tempera::ErrorCause::resource:
    case tempera::ErrorCause::trust:
    case tempera::ErrorCause::shared_secret:
      return false;
    case tempera::ErrorCause::unspecified:
    case tempera::ErrorCause::invalid_input:
    case tempera::ErrorCause::not_found:
    case tempera::ErrorCause::file_access:
    case tempera::ErrorCause::remote:
    case tempera::ErrorCause::stopped:
      break;
  }
  return true;
}

Failure prefixed_failure(std::string_view prefix, const std::exception& e, std::string_view input) {
  Failure failure = as_failure(e, FailureSite::run, input);
  // The result is always answer_only, whatever the classified failure's report was.
  return Failure(failure.code(), std::string(prefix) + failure.what(), failure.field(), Failure::Report::answer_only);
}

Failure naming_ca_file(Failure failure, bool ca_file_named) {
  // The report mode is kept, and a field already set, such as "tls_name", is never replaced.
  if (!ca_file_named || failure.code() != FailureKind::trust || !failure.field().empty()) return failure;
  return Failure(failure.code(), failure.what(), "ca_file",
                 failure.answer_only() ? Failure::Report::answer_only : Failure::Report::with_diagnostic);
}

Response failure_response(const Failure& failure, Protocol protocol) {
  Response response = Response::failure(failure.what());
  // Protocol v1 answers only success and error.
  if (protocol == Protocol::v1) return response;
  response.members.emplace_back("code", std::string(failure.code().name()));
  if (!failure.field().empty()) response.members.emplace_back("field", failure.field());
  return response;
}

}  // namespace tp
