/*
 * Names and classifies the client's errors. It gives each status code its name and decides, from a
 * status code or an Error's cause, whether retrying is worth it. It also builds the messages of
 * ConfigRangeError, SharedSecretError and RpcError, and ConfigRangeError derives the request-side
 * setting key from the wire field name.
 */
#include "tempera/error.h"

namespace tempera::error {
namespace {

// A wire field's name as a request names the setting: "Loras[1].Weight"
// gives "config.loras[1].weight", "TeaCacheMaxSkipSteps"
// "config.tea_cache_max_skip_steps".
std::string setting_key(const std::string& field) {
  if (field.empty()) return {};
  std::string key = "config.";
  // Set after '.', '[' or ']' as well, so "Loras[1].Weight" gets no underscore before 'W'; an
  // underscore is added only before a capital inside a word.
  bool word_start = true;  // after the start, a '.' or a ']'
  for (char c : field) {
    if (c >= 'A' && c <= 'Z') {
      if (!word_start) key += '_';
      // Only ASCII capitals are lowered; digits, brackets and other bytes are copied unchanged.
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += c;
    }
    word_start = c == '.' || c == '[' || c == ']';
  }
  return key;
}

}  // namespace
}  // namespace tempera::error

namespace tempera {

std::string_view status_code_name(StatusCode code) {
  switch (code) {
    case StatusCode::OK:
      return "OK";
    case StatusCode::CANCELLED:
      return "CANCELLED";
    case StatusCode::UNKNOWN:
      return "UNKNOWN";
    case StatusCode::INVALID_ARGUMENT:
      return "INVALID_ARGUMENT";
    case StatusCode::DEADLINE_EXCEEDED:
      return "DEADLINE_EXCEEDED";
    case StatusCode::NOT_FOUND:
      return "NOT_FOUND";
    case StatusCode::ALREADY_EXISTS:
      return "ALREADY_EXISTS";
    case StatusCode::PERMISSION_DENIED:
      return "PERMISSION_DENIED";
    case StatusCode::RESOURCE_EXHAUSTED:
      return "RESOURCE_EXHAUSTED";
    case StatusCode::FAILED_PRECONDITION:
      return "FAILED_PRECONDITION";
    case StatusCode::ABORTED:
      return "ABORTED";
    case StatusCode::OUT_OF_RANGE:
      return "OUT_OF_RANGE";
    case StatusCode::UNIMPLEMENTED:
      return "UNIMPLEMENTED";
    case StatusCode::INTERNAL:
      return "INTERNAL";
    case StatusCode::UNAVAILABLE:
      return "UNAVAILABLE";
    case StatusCode::DATA_LOSS:
      return "DATA_LOSS";
    case StatusCode::UNAUTHENTICATED:
      return "UNAUTHENTICATED";
  }
  // Reached for a value outside the listed enumerators, e.g. one cast from an integer.
  return "UNKNOWN";
}

// The listed codes return true; every other code, including values outside the enum, returns
// false.
bool retryable(StatusCode code) {
  switch (code) {
    case StatusCode::CANCELLED:
    case StatusCode::UNKNOWN:
    case StatusCode::DEADLINE_EXCEEDED:
    case StatusCode::RESOURCE_EXHAUSTED:
    case StatusCode::ABORTED:
    case StatusCode::UNAVAILABLE:
    case StatusCode::DATA_LOSS:
      return true;
    case StatusCode::OK:
    case StatusCode::INVALID_ARGUMENT:
    case StatusCode::NOT_FOUND:
    case StatusCode::ALREADY_EXISTS:
    case StatusCode::PERMISSION_DENIED:
    case StatusCode::FAILED_PRECONDITION:
    case StatusCode::OUT_OF_RANGE:
    case StatusCode::UNIMPLEMENTED:
    case StatusCode::INTERNAL:
    case StatusCode::UNAUTHENTICATED:
      break;
  }
  return false;
}

// A remote error is retried according to its status code when it is an RpcError; a remote error of
// any other type is not.
bool retryable(const Error& error) {
  switch (error.cause()) {
    case ErrorCause::resource:
    case ErrorCause::stopped:
      return true;
    case ErrorCause::remote:
      if (const auto* rpc = dynamic_cast<const RpcError*>(&error)) return retryable(rpc->code());
      return false;
    case ErrorCause::unspecified:
    case ErrorCause::invalid_input:
    case ErrorCause::not_found:
    case ErrorCause::file_access:
    case ErrorCause::trust:
    case ErrorCause::shared_secret:
      break;
  }
  return false;
}

// key_ comes from the stored field name, so an empty field gives an empty key.
ConfigRangeError::ConfigRangeError(const std::string& what, std::string field)
    : Error(what, ErrorCause::invalid_input), field_(std::move(field)), key_(error::setting_key(field_)) {}

SharedSecretError::SharedSecretError(bool sent)
    : Error(sent ? kSecretRefusedText : kSecretRequiredText, ErrorCause::shared_secret), sent_(sent) {}

// The message reads e.g. "StatusCode.NOT_FOUND: <details>", while details_ keeps the bare text.
RpcError::RpcError(StatusCode code, std::string details, ErrorCause cause)
    : Error("StatusCode." + std::string(status_code_name(code)) + ": " + details, cause),
      code_(code),
      details_(std::move(details)) {}

}  // namespace tempera
