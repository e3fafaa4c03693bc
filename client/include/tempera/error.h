// Failures raised by the Tempera client library.
//
// Every operation of the library reports failure by throwing tempera::Error or
// a subclass; what() reads "what failed, on what: why", and cause() says why
// in a form a caller can act on (ErrorCause); retryable() says whether the
// same operation, run again unchanged, may succeed. The kinds:
//   RpcError           a remote call that ended with a non-OK gRPC status:
//     UNAVAILABLE         the server could not be reached or refused the
//                         connection; a later call may succeed.
//     RESOURCE_EXHAUSTED  a message passed the send (100 MiB) or receive
//                         (500 MiB) limit, or the server ran short.
//     UNIMPLEMENTED       the server does not serve the method.
//     anything else       the server's own verdict, with its detail text
//                         (CANCELLED and DEADLINE_EXCEEDED included when the
//                         server sent them).
//   StoppedError       (an RpcError, CANCELLED) the caller's stop request
//                      ended the call.
//   DeadlineError      (an RpcError, DEADLINE_EXCEEDED) the call's own
//                      timeout or idle bound ended it.
//   TrustError         the trust file cannot serve, or the TLS handshake
//                      failed on the server's certificate; reason() says
//                      which of those it was.
//   SharedSecretError  the server wants a shared secret that the client did
//                      not send, or refused the one it sent.
//   ConfigRangeError   a settings value that the configuration encoding
//                      cannot store.
//   FileNotFoundError  a file the caller named does not exist.
//
// Threads: errors are plain values; the functions below may be called from
// any thread.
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
  shared_secret,  // the server wants a shared secret it did not get, or refused the one sent (SharedSecretError)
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
  // it (StoppedError and DeadlineError are thrown for those); trust when the
  // call failed without reaching any server because the channel's trust
  // file holds no certificate (untrusted()); invalid_input when the request
  // was refused before it was sent (a message past the send limit).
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

// A call that the caller's stop request ended (CallOptions::stop): code
// CANCELLED, details "cancelled by a stop request", cause stopped. A
// CANCELLED that the server sent is a plain RpcError (cause remote).
class StoppedError : public RpcError {
 public:
  explicit StoppedError(std::string details)
      : RpcError(StatusCode::CANCELLED, std::move(details), ErrorCause::stopped) {}
};

// A call that its own bound ended (CallOptions::timeout or idle_timeout):
// code DEADLINE_EXCEEDED, details "no answer within <t> s" or "no message
// from the server within <t> s", cause stopped. A DEADLINE_EXCEEDED that the
// server sent before the bound passed is a plain RpcError (cause remote).
class DeadlineError : public RpcError {
 public:
  explicit DeadlineError(std::string details)
      : RpcError(StatusCode::DEADLINE_EXCEEDED, std::move(details), ErrorCause::stopped) {}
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
  explicit ConfigRangeError(const std::string& what, std::string field = {});

  // The field's name on the wire: "Seed", "Loras[1].Weight"; "" for the
  // record as a whole.
  const std::string& field() const { return field_; }
  // The setting as a request of tp_grpc_client names it: "config.seed",
  // "config.loras[1].weight" (the GenerationConfig member in lower case
  // with underscores, after "config."); "" for the record as a whole.
  const std::string& key() const { return key_; }

 private:
  std::string field_;
  std::string key_;
};

// Why the roots a client trusts, or the certificate a server showed, cannot
// serve.
enum class TrustReason {
  trust_file,      // the trust file exists but cannot be read
  unknown_issuer,  // the server's certificate does not chain to a trusted root
  name_mismatch,   // the server's certificate does not carry the name it is checked for
  expired,         // a certificate of the server's chain has expired
  not_yet_valid,   // a certificate of the server's chain is not valid yet
  no_certificate,  // the server showed no certificate
  invalid,         // any other fault of the server's chain (a bad signature, a purpose other than a server's)
};

// The trust file or the server's certificate cannot serve. For the trust
// file, what() says "trust file: ..." and the cause is trust, or resource
// when the machine refused what reading the file takes (memory, a file
// descriptor). For a failed TLS handshake (reason() other than trust_file),
// what() says which server and what is wrong with its certificate:
//   TLS handshake with 127.0.0.1:7859 failed: the certificate "CN=localhost"
//   expired at 2024-05-01 12:00:00 UTC
class TrustError : public Error {
 public:
  explicit TrustError(const std::string& what, ErrorCause cause = ErrorCause::trust,
                      TrustReason reason = TrustReason::trust_file)
      : Error(what, cause), reason_(reason) {}

  TrustReason reason() const noexcept { return reason_; }

 private:
  TrustReason reason_;
};

// The server wants a shared secret that the client did not send, or refused
// the one it sent (ConnectionOptions::shared_secret): an Echo reply that says
// so, or a call refused with PERMISSION_DENIED or UNAUTHENTICATED that Echo
// then explains so. what() is kSecretRequiredText or kSecretRefusedText.
class SharedSecretError : public Error {
 public:
  explicit SharedSecretError(bool sent);

  // Whether the client sent a secret (which the server refused).
  bool sent() const noexcept { return sent_; }

 private:
  bool sent_;
};

inline constexpr const char* kSecretRequiredText = "The server requires a shared secret";
inline constexpr const char* kSecretRefusedText = "The server did not accept the shared secret";

// A file that the caller named and that does not exist; what() says
// "Image not found: <path>" for a missing reference image.
class FileNotFoundError : public Error {
 public:
  explicit FileNotFoundError(const std::string& what) : Error(what, ErrorCause::not_found) {}
};

// The upper-case name of a status code ("UNAVAILABLE"); "UNKNOWN" for a value
// outside gRPC's list.
std::string_view status_code_name(StatusCode code);

// Whether a call that failed with `code` may succeed when it is made again
// unchanged: true for UNAVAILABLE, DEADLINE_EXCEEDED, RESOURCE_EXHAUSTED,
// CANCELLED, ABORTED, UNKNOWN and DATA_LOSS; false for OK and for the codes
// after which something must change first (INVALID_ARGUMENT, NOT_FOUND,
// PERMISSION_DENIED, UNAUTHENTICATED, UNIMPLEMENTED, INTERNAL, ...).
bool retryable(StatusCode code);

// Whether the operation that threw `error` may succeed when it is run again
// unchanged: an RpcError by its code (retryable(StatusCode)), a stopped call
// and a refused resource (memory, a descriptor, a process) yes; bad input, a
// missing or unreadable file, trust and the shared secret no.
bool retryable(const Error& error);

}  // namespace tempera
