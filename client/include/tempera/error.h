// Failures raised by the Tempera client library.
//
// Every operation of the library reports failure by throwing tempera::Error or
// a subclass; what() reads "what failed, on what: why", and cause() says why
// in a form a caller can act on (ErrorCause). RpcError adds the gRPC status of
// a failed remote call:
//   UNAVAILABLE         the server could not be reached, refused the
//                       connection or failed the TLS handshake; a later call
//                       may succeed.
//   RESOURCE_EXHAUSTED  a message passed the send (100 MiB) or receive
//                       (500 MiB) limit.
//   UNIMPLEMENTED       the server does not serve the method.
//   CANCELLED           the caller's stop request ended the call (cause
//                       stopped), or the server cancelled it.
//   DEADLINE_EXCEEDED   the call's timeout or idle bound passed (cause
//                       stopped).
//   anything else       the server's own verdict, with its detail text.
// ConfigRangeError reports a settings value that the configuration encoding
// cannot store; TrustError a trust file that cannot serve; FileNotFoundError a
// file the caller named that does not exist.
//
// Threads: errors are plain values; status_code_name may be called from any
// thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tempera {

// Why an operation of the library failed, as far as the library can tell.
enum class ErrorCause {
  unspecified,    // none of those below
  invalid_input,  // data given to the library cannot be used: an image, a tensor, a setting
  not_found,      // a file the caller named does not exist
  file_access,    // a file or directory could not be read, written or made
  resource,       // the machine refused a resource: memory, a file descriptor, a process, a shared library
  remote,         // a remote call ended with a non-OK gRPC status (RpcError)
  trust,          // the trust file or the server's certificate cannot serve (TrustError)
  stopped,        // the caller's stop request or deadline ended the operation
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, ErrorCause cause = ErrorCause::unspecified)
      : std::runtime_error(what), cause_(cause) {}
  explicit Error(const char* what, ErrorCause cause = ErrorCause::unspecified)
      : std::runtime_error(what), cause_(cause) {}

  ErrorCause cause() const noexcept { return cause_; }

 private:
  ErrorCause cause_;
};

// The status codes of gRPC, with gRPC's numbers (grpc::StatusCode).
enum class StatusCode {
  OK = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  DATA_LOSS = 15,
  UNAUTHENTICATED = 16,
};

// A remote call that ended with a non-OK gRPC status. what() names the code
// as "StatusCode.UNAVAILABLE" and carries the detail text after ": ".
class RpcError : public Error {
 public:
  // `cause`: remote for the status the call itself ended with; stopped when
  // the caller's stop request or the call's own timeout or idle bound ended
  // it (CANCELLED, DEADLINE_EXCEEDED); trust when the call failed without
  // reaching any server because the channel's trust file holds no
  // certificate (untrusted()).
  explicit RpcError(StatusCode code, std::string details, ErrorCause cause = ErrorCause::remote);

  StatusCode code() const { return code_; }
  const std::string& details() const { return details_; }
  // The call failed, without reaching any server, because the channel's
  // trust file holds no certificate.
  bool untrusted() const { return cause() == ErrorCause::trust; }

 private:
  StatusCode code_;
  std::string details_;
};

// A settings value that its configuration table field cannot hold: an integer
// outside the field's type, or a finite number too large for a 32-bit float.
// what() names the field, the value and the type, as in
// "configuration field Seed: value -1 is out of range for uint32". Also a
// record whose strings together pass the 2 GiB that one FlatBuffer holds.
class ConfigRangeError : public Error {
 public:
  // `field`: the field's name as what() gives it ("Seed", "Loras[1].Weight"),
  // or "" for the record as a whole.
  explicit ConfigRangeError(const std::string& what, std::string field = {})
      : Error(what, ErrorCause::invalid_input), field_(std::move(field)) {}

  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// A trust file that exists but cannot be read; what() says "trust file: ...".
// Its cause is trust, or resource when the machine refused what reading the
// file takes (memory, a file descriptor).
class TrustError : public Error {
 public:
  explicit TrustError(const std::string& what, ErrorCause cause = ErrorCause::trust) : Error(what, cause) {}
};

// A file that the caller named and that does not exist; what() says
// "Image not found: <path>" for a missing reference image.
class FileNotFoundError : public Error {
 public:
  explicit FileNotFoundError(const std::string& what) : Error(what, ErrorCause::not_found) {}
};

// The upper-case name of a status code ("UNAVAILABLE"); "UNKNOWN" for a value
// outside gRPC's list.
std::string_view status_code_name(StatusCode code);

}  // namespace tempera
