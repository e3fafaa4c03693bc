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
// cannot store; TrustError a trust file that cannot serve.
//
// Threads: errors are plain values; status_code_name may be called from any
// thread.
#pragma once

#include <grpcpp/support/status.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tempera {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A remote call that ended with a non-OK gRPC status. what() names the code
// as "StatusCode.UNAVAILABLE" and carries the detail text after ": ".
class RpcError : public Error {
 public:
  // `untrusted`: the call failed, without reaching any server, because the
  // channel's trust file holds no certificate.
  explicit RpcError(const grpc::Status& status, bool untrusted = false);

  grpc::StatusCode code() const { return code_; }
  const std::string& details() const { return details_; }
  bool untrusted() const { return untrusted_; }

 private:
  grpc::StatusCode code_;
  std::string details_;
  bool untrusted_ = false;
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
  explicit ConfigRangeError(const std::string& what, std::string field = {}) : Error(what), field_(std::move(field)) {}

  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// A trust file that exists but cannot be read; what() says "trust file: ...".
class TrustError : public Error {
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
