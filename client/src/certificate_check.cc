#include "certificate_check.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>
#include <vector>

namespace tempera::certificate_check {
namespace {

// The most characters of a certificate's text (a subject, a list of names)
// that a verdict quotes.
constexpr std::size_t kMaxQuoted = 100;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree {  // the stack only: its certificates are owned elsewhere
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The certificates of a PEM text, in order; `trusted` reads the form that
// may carry trust settings, as root files do.
std::vector<Certificate> read_certificates(const std::string& pem, bool trusted) {
  std::vector<Certificate> certificates;
  if (pem.empty() || pem.size() > INT_MAX) return certificates;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (bio) {
    X509* certificate = trusted ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return certificates;
}

// The roots to check against: those of `root_pem`, or OpenSSL's default
// paths (the system's) when it is empty. A trusted certificate ends a chain
// wherever it stands in it, as gRPC's own check has it.
Store make_store(const std::string& root_pem) {
  Store store(X509_STORE_new());
  if (!store) return store;
  if (root_pem.empty()) {
    X509_STORE_set_default_paths(store.get());
  } else {
    for (const Certificate& root : read_certificates(root_pem, true)) X509_STORE_add_cert(store.get(), root.get());
  }
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  ERR_clear_error();
  return store;
}

// `text` cut to kMaxQuoted characters, with "..." where it was cut.
std::string cut(std::string text) {
  if (text.size() > kMaxQuoted) text = text.substr(0, kMaxQuoted) + "...";
  return text;
}

// A distinguished name as RFC 2253 writes it ("CN=localhost,O=Studio"),
// control characters and bytes above 127 escaped.
std::string name_text(const X509_NAME* name) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return cut(std::string(data, size > 0 ? static_cast<std::size_t>(size) : 0));
}

std::string subject_text(X509* certificate) { return "\"" + name_text(X509_get_subject_name(certificate)) + "\""; }

std::string time_text(const ASN1_TIME* time) {
  std::tm when{};
  if (!time || ASN1_TIME_to_tm(time, &when) != 1) return "an unreadable time";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
  return text;
}

// The bytes of a name from a certificate, anything but printable ASCII as '?'.
std::string printable(const unsigned char* bytes, int size) {
  std::string text;
  for (int i = 0; i < size; ++i) text += bytes[i] > 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
  return text;
}

// The DNS names and addresses a certificate carries ("DNS:a.example, IP:10.0.0.7").
std::string alternative_names(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::string list;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    std::string entry;
    if (name->type == GEN_DNS) {
      entry = "DNS:" + printable(ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      const int size = ASN1_STRING_length(name->d.iPAddress);
      char address[INET6_ADDRSTRLEN] = "?";
      if (size == 4 || size == 16) {
        inet_ntop(size == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), address, sizeof address);
      }
      entry = std::string("IP:") + address;
    }
    if (!entry.empty()) list += (list.empty() ? "" : ", ") + entry;
  }
  GENERAL_NAMES_free(names);
  ERR_clear_error();
  return list.empty() ? "no DNS name or address" : cut(list);
}

bool is_ip_address(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The verdict on a failed check: `error` is OpenSSL's, found at `at`.
TrustVerdict verdict(int error, X509* at, const CertificateCheckPlan& plan) {
  const std::string certificate = "the certificate " + subject_text(at);
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return {TrustReason::unknown_issuer, certificate + " (issued by \"" + name_text(X509_get_issuer_name(at)) +
                                               "\") does not chain to a root of " + plan.roots_name};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return {TrustReason::name_mismatch, certificate + " is not valid for the name \"" + plan.name + "\" (it names " +
                                              alternative_names(at) + ")"};
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return {TrustReason::expired, certificate + " expired at " + time_text(X509_get0_notAfter(at))};
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return {TrustReason::not_yet_valid, certificate + " is not valid before " + time_text(X509_get0_notBefore(at))};
    default:
      return {TrustReason::invalid, certificate + " cannot be trusted: " + X509_verify_cert_error_string(error)};
  }
}

std::optional<TrustVerdict> check_chain(X509_STORE* store, const std::string& chain_pem,
                                        const CertificateCheckPlan& plan) {
  std::vector<Certificate> chain = read_certificates(chain_pem, false);
  if (chain.empty()) return TrustVerdict{TrustReason::no_certificate, "the server showed no certificate"};
  const TrustVerdict unchecked{TrustReason::invalid, "the server's certificate could not be checked (out of memory)"};
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context) return unchecked;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!sk_X509_push(untrusted.get(), chain[i].get())) return unchecked;
  }
  if (X509_STORE_CTX_init(context.get(), store, chain.front().get(), untrusted.get()) != 1) return unchecked;
  // The purpose and trust of a TLS server's certificate, as a handshake checks.
  X509_STORE_CTX_set_default(context.get(), "ssl_server");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  if (is_ip_address(plan.name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, plan.name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, plan.name.c_str(), plan.name.size());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  const bool passed = X509_verify_cert(context.get()) == 1;
  std::optional<TrustVerdict> failure;
  if (!passed) {
    X509* at = X509_STORE_CTX_get_current_cert(context.get());
    failure = verdict(X509_STORE_CTX_get_error(context.get()), at ? at : chain.front().get(), plan);
  }
  ERR_clear_error();  // leave nothing in this thread's queue for gRPC to find
  return failure;
}

// The verifier gRPC calls once per handshake, on one of its threads.
class ServerCertificateCheck final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  ServerCertificateCheck(CertificateCheckPlan plan, std::shared_ptr<HandshakeVerdicts> verdicts)
      : plan_(std::move(plan)), verdicts_(std::move(verdicts)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
              grpc::Status* sync_status) override {
    std::optional<TrustVerdict> failure;
    try {
      grpc::string_ref chain = request->peer_cert_full_chain();
      if (chain.empty()) chain = request->peer_cert();
      std::call_once(store_made_, [this] { store_ = make_store(plan_.root_pem); });
      failure = check_chain(store_.get(), std::string(chain.data(), chain.size()), plan_);
    } catch (const std::exception&) {
      failure = TrustVerdict{TrustReason::invalid, "the server's certificate could not be checked (out of memory)"};
    }
    *sync_status = failure ? grpc::Status(grpc::StatusCode::UNAUTHENTICATED, failure->text) : grpc::Status::OK;
    verdicts_->record(std::move(failure));
    return true;  // decided at once
  }

  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  const CertificateCheckPlan plan_;
  const std::shared_ptr<HandshakeVerdicts> verdicts_;
  std::once_flag store_made_;
  Store store_;  // made on the first handshake: the system's roots take a while to load
};

}  // namespace
}  // namespace tempera::certificate_check

namespace tempera {

void HandshakeVerdicts::record(std::optional<TrustVerdict> failure) {
  std::lock_guard lock(mutex_);
  last_failure_ = std::move(failure);
}

std::optional<TrustVerdict> HandshakeVerdicts::last_failure() const {
  std::lock_guard lock(mutex_);
  return last_failure_;
}

std::optional<TrustVerdict> check_server_chain(const std::string& chain_pem, const CertificateCheckPlan& plan) {
  certificate_check::Store store = certificate_check::make_store(plan.root_pem);
  return certificate_check::check_chain(store.get(), chain_pem, plan);
}

std::shared_ptr<grpc::experimental::CertificateVerifier> certificate_verifier(
    CertificateCheckPlan plan, std::shared_ptr<HandshakeVerdicts> verdicts) {
  return grpc::experimental::ExternalCertificateVerifier::Create<certificate_check::ServerCertificateCheck>(
      std::move(plan), std::move(verdicts));
}

}  // namespace tempera
