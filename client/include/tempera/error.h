// Failures raised by the Tempera client library.
//
// Every operation of the library reports failure by throwing tempera::Error or
// a subclass; what() reads "what failed, on what: why". RpcError adds the gRPC
// status of a failed remote call:
//   UNAVAILABLE         the server could not be reached, refused the
//                       connection or failed the TLS handshake; a later call
//                       may succeed.
//   RESOURCE_EXHAUSTED  a message passed the send (100 MiB) or receive
//                       (500 MiB) limit.
//   UNIMPLEMENTED       the server does not serve the method.
//   anything else       the server's own verdict, with its detail text.
// ConfigRangeError reports a settings value that the configuration encoding
// cannot store.
//
// Threads: errors are plain values; status_code_name may be called from any
// thread.
#pragma once

#include <grpcpp/support/status.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tempera {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A remote call that ended with a non-OK gRPC status. what() names the code
// as "StatusCode.UNAVAILABLE" and carries the detail text after ": ".
class RpcError : public Error {
 public:
  explicit RpcError(const grpc::Status& status);

  grpc::StatusCode code() const { return code_; }
  const std::string& details() const { return details_; }

 private:
  grpc::StatusCode code_;
  std::string details_;
};

// A settings value that its configuration table field cannot hold: an integer
// outside the field's type, or a finite number too large for a 32-bit float.
// what() names the field, the value and the type, as in
// "configuration field Seed: value -1 is out of range for uint32". Also a
// record whose strings together pass the 2 GiB that one FlatBuffer holds.
class ConfigRangeError : public Error {
 public:
  using Error::Error;
};

// A file that the caller named and that does not exist; what() says
// "Image not found: <path>" for a missing reference image.
class FileNotFoundError : public Error {
 public:
  using Error::Error;
};

// The upper-case name of a status code ("UNAVAILABLE"); "UNKNOWN" for a value
// outside gRPC's list.
std::string_view status_code_name(grpc::StatusCode code);

}  // namespace tempera
