// The library's own check of a server's certificate in the TLS handshake:
// the chain against the trusted roots, the validity times, the purpose and
// the name, done in place of gRPC's so that the reason of a failure is known
// (TrustReason) instead of read from a text. The verdict of the last
// handshake stays with the channel, where a failed call finds it.
#pragma once

#include <grpcpp/security/tls_certificate_verifier.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tempera/error.h"

namespace tempera {

// Why a certificate failed, and the text that says so ("the certificate
// \"CN=localhost\" expired at 2024-05-01 12:00:00 UTC").
struct TrustVerdict {
  TrustReason reason = TrustReason::invalid;
  std::string text;
};

// The verdict of the last handshake of one channel, written on gRPC's
// threads and read by the client's.
class HandshakeVerdicts {
 public:
  void record(std::optional<TrustVerdict> failure);
  // The failure of the last handshake; nothing when it passed, or when no
  // handshake came as far as the check.
  std::optional<TrustVerdict> last_failure() const;

 private:
  mutable std::mutex mutex_;
  std::optional<TrustVerdict> last_failure_;
};

// What the check trusts and looks for.
struct CertificateCheckPlan {
  // The PEM text of the roots; empty for the system's (OpenSSL's default
  // paths).
  std::string root_pem;
  // How a failure names the roots: "the trust file /etc/ca.pem".
  std::string roots_name;
  // The name the server's certificate must carry: a DNS name (wildcards
  // match one whole label) or an IP address.
  std::string name;
};

// Checks `chain_pem`, a PEM chain with the server's own certificate first,
// as the handshake's check does; nothing when it passes. An empty chain is
// no_certificate.
std::optional<TrustVerdict> check_server_chain(const std::string& chain_pem, const CertificateCheckPlan& plan);

// The verifier to hand to gRPC's TLS credentials (with the handshake's own
// check of the chain turned off): each handshake runs check_server_chain
// and records its verdict in `verdicts`.
std::shared_ptr<grpc::experimental::CertificateVerifier> certificate_verifier(
    CertificateCheckPlan plan, std::shared_ptr<HandshakeVerdicts> verdicts);

}  // namespace tempera
