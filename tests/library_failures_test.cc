// The library's failures by kind, as a host handles them by type and never
// by text: a certificate that fails the TLS handshake (TrustError and its
// reason), a shared secret the server wants or refuses (SharedSecretError,
// in every call), the caller's stop and deadline against a server's own
// CANCELLED and DEADLINE_EXCEEDED, whether a failure is worth a retry, and
// a host whose standard output and error the library leaves alone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "certificate_check.h"
#include "support/certificates.h"
#include "support/process.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/test_constants.h"
#include "tempera/error.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/secret_mask.h"

namespace library_failures_test {

using testing_support::RunningStandin;
using testing_support::test_pki;
using namespace std::chrono_literals;

// What `call` threw, as a copy of its type's interesting parts.
struct Thrown {
  std::string kind;  // "TrustError", "SharedSecretError", "StoppedError", "DeadlineError", "RpcError", "none"
  std::string what;
  tempera::ErrorCause cause = tempera::ErrorCause::unspecified;
  std::optional<tempera::TrustReason> reason;
  std::optional<tempera::StatusCode> code;
  bool retryable = false;
};

Thrown thrown_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const tempera::Error& e) {
    Thrown thrown{.what = e.what(), .cause = e.cause(), .retryable = tempera::retryable(e)};
    if (auto* trust = dynamic_cast<const tempera::TrustError*>(&e)) {
      thrown.kind = "TrustError";
      thrown.reason = trust->reason();
    } else if (dynamic_cast<const tempera::SharedSecretError*>(&e)) {
      thrown.kind = "SharedSecretError";
    } else if (auto* rpc = dynamic_cast<const tempera::RpcError*>(&e)) {
      thrown.code = rpc->code();
      thrown.kind = dynamic_cast<const tempera::StoppedError*>(&e)    ? "StoppedError"
                    : dynamic_cast<const tempera::DeadlineError*>(&e) ? "DeadlineError"
                                                                      : "RpcError";
    } else {
      thrown.kind = "Error";
    }
    return thrown;
  }
  return {.kind = "none"};
}

TEST(LibraryFailures, ACertificateThatFailsTheHandshakeIsATrustErrorWithItsReason) {
  struct Case {
    std::string name;
    const testing_support::KeyPair& identity;
    tempera::TrustReason reason;
    std::string text;  // after "TLS handshake with 127.0.0.1:<port> failed: "
  } cases[] = {
      {"another CA", test_pki().self_signed, tempera::TrustReason::unknown_issuer,
       "the certificate \"CN=localhost\" (issued by \"CN=localhost\") does not chain to a root of the trust file " +
           test_pki().ca_file.string()},
      {"another name", test_pki().other_name, tempera::TrustReason::name_mismatch,
       "the certificate \"CN=other.invalid\" is not valid for the name \"localhost\" (it names "
       "DNS:other.invalid)"},
      {"expired", test_pki().expired, tempera::TrustReason::expired,
       "the certificate \"CN=localhost\" expired at 2001-01-01 00:00:00 UTC"},
      {"not yet valid", test_pki().not_yet_valid, tempera::TrustReason::not_yet_valid,
       "the certificate \"CN=localhost\" is not valid before 2099-01-01 00:00:00 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningStandin server(c.identity);
    tempera::TemperaClient client("127.0.0.1", server.port(), test_pki().ca_file);
    const std::string server_name = "127.0.0.1:" + std::to_string(server.port());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client.echo(); },
             [&] { client.files_exist({"m.ckpt"}); },
             [&] { client.generate(tempera::GenerationConfig{}, "a fox", {}); },
         }) {
      Thrown thrown = thrown_by(call);
      EXPECT_EQ(thrown.kind, "TrustError") << thrown.what;
      EXPECT_EQ(thrown.reason, c.reason);
      EXPECT_EQ(thrown.cause, tempera::ErrorCause::trust);
      EXPECT_EQ(thrown.what, "TLS handshake with " + server_name + " failed: " + c.text);
      EXPECT_FALSE(thrown.retryable);
    }
    EXPECT_TRUE(server.service.calls().empty());

    // gRPC's own check, on request, keeps its UNAVAILABLE.
    tempera::TemperaClient grpc_checked(
        "127.0.0.1", server.port(),
        tempera::ConnectionOptions{.trust_file = test_pki().ca_file, .grpc_certificate_check = true});
    Thrown by_grpc = thrown_by([&] { grpc_checked.echo(); });
    EXPECT_EQ(by_grpc.kind, "RpcError");
    EXPECT_EQ(by_grpc.code, tempera::StatusCode::UNAVAILABLE);
  }

  // A server that is down stays UNAVAILABLE, and worth a retry.
  tempera::TemperaClient down("127.0.0.1", testing_support::unused_port(), test_pki().ca_file);
  Thrown thrown = thrown_by([&] { down.echo(); });
  EXPECT_EQ(thrown.kind, "RpcError");
  EXPECT_EQ(thrown.code, tempera::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(thrown.retryable);

  // A chain that holds no certificate at all.
  std::optional<tempera::TrustVerdict> none =
      tempera::check_server_chain("", {.root_pem = test_pki().ca_pem, .roots_name = "the CA", .name = "localhost"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->reason, tempera::TrustReason::no_certificate);
  EXPECT_FALSE(tempera::check_server_chain(
      test_pki().localhost.cert_pem, {.root_pem = test_pki().ca_pem, .roots_name = "the CA", .name = "localhost"}));
}

// Every call learns of a missing or refused secret as SharedSecretError:
// Echo says so itself, and a FilesExist or GenerateImage refused with
// PERMISSION_DENIED is explained by one Echo call, made only then.
TEST(LibraryFailures, AMissingOrRefusedSecretIsASharedSecretErrorInEveryCall) {
  standin::Script script;
  script.shared_secret = "s3cret";
  script.files = {"m.ckpt"};
  RunningStandin server(test_pki().localhost, script);
  const std::string required = tempera::kSecretRequiredText, refused = tempera::kSecretRefusedText;
  for (const std::optional<std::string>& secret : {std::optional<std::string>{}, std::optional<std::string>{"wrong"}}) {
    SCOPED_TRACE(secret.value_or("no secret"));
    tempera::TemperaClient client(
        "127.0.0.1", server.port(),
        tempera::ConnectionOptions{.trust_file = test_pki().ca_file, .shared_secret = secret});
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client.echo(); },
             [&] { client.list_models(); },
             [&] { client.list_models(false); },
             [&] { client.files_exist({"m.ckpt"}); },
             [&] { client.generate(tempera::GenerationConfig{}, "a fox", {}); },
         }) {
      Thrown thrown = thrown_by(call);
      EXPECT_EQ(thrown.kind, "SharedSecretError") << thrown.what;
      EXPECT_EQ(thrown.what, secret ? refused : required);
      EXPECT_EQ(thrown.cause, tempera::ErrorCause::shared_secret);
      EXPECT_FALSE(thrown.retryable);
    }
  }

  // Without the explanation, the server's own status; with the right
  // secret, one call each and no Echo after it.
  tempera::TemperaClient unexplained(
      "127.0.0.1", server.port(),
      tempera::ConnectionOptions{
          .trust_file = test_pki().ca_file, .shared_secret = "wrong", .explain_refusals = false});
  const std::size_t before = server.service.calls().size();
  Thrown thrown = thrown_by([&] { unexplained.files_exist({"m.ckpt"}); });
  EXPECT_EQ(thrown.code, tempera::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(thrown.what, "StatusCode.PERMISSION_DENIED: shared secret '***' does not match");
  tempera::TemperaClient right("127.0.0.1", server.port(),
                               tempera::ConnectionOptions{.trust_file = test_pki().ca_file, .shared_secret = "s3cret"});
  EXPECT_EQ(right.files_exist({"m.ckpt"}), (tempera::FileExistence{{"m.ckpt", true}}));
  EXPECT_EQ(right.list_models(), (std::vector<std::string>{"m.ckpt"}));
  EXPECT_EQ(server.service.calls().size(), before + 3);
}

// The caller's stop, the caller's deadline and the server's own CANCELLED
// and DEADLINE_EXCEEDED are four different failures.
TEST(LibraryFailures, TheCallersStopAndDeadlineAreKindsOfTheirOwn) {
  RunningStandin holding(test_pki().localhost, standin::Script{.echo_holds = true});
  tempera::TemperaClient client("127.0.0.1", holding.port(), test_pki().ca_file);

  std::stop_source stop;
  std::jthread stopper([&] {
    if (holding.service.wait_for_calls(1, testing_support::kBound)) stop.request_stop();
  });
  Thrown stopped = thrown_by([&] { client.echo("hi", {.stop = stop.get_token()}); });
  EXPECT_EQ(stopped.kind, "StoppedError");
  EXPECT_EQ(stopped.code, tempera::StatusCode::CANCELLED);
  EXPECT_EQ(stopped.cause, tempera::ErrorCause::stopped);
  EXPECT_EQ(thrown_by([&] { client.echo("hi", {.stop = stop.get_token()}); }).kind, "StoppedError");

  Thrown deadline = thrown_by([&] { client.echo("hi", {.timeout = 100ms}); });
  EXPECT_EQ(deadline.kind, "DeadlineError");
  EXPECT_EQ(deadline.what, "StatusCode.DEADLINE_EXCEEDED: no answer within 0.1 s");
  EXPECT_EQ(thrown_by([&] { client.echo("hi", {.idle_timeout = 100ms}); }).kind, "DeadlineError");
  EXPECT_TRUE(deadline.retryable);

  for (grpc::StatusCode code : {grpc::StatusCode::CANCELLED, grpc::StatusCode::DEADLINE_EXCEEDED}) {
    RunningStandin server(test_pki().localhost, standin::Script{.echo_failure = grpc::Status(code, "server side")});
    tempera::TemperaClient plain("127.0.0.1", server.port(), test_pki().ca_file);
    Thrown thrown = thrown_by([&] { plain.echo("hi", {.timeout = 60s}); });
    EXPECT_EQ(thrown.kind, "RpcError") << thrown.what;
    EXPECT_EQ(thrown.code, static_cast<tempera::StatusCode>(code));
    EXPECT_EQ(thrown.cause, tempera::ErrorCause::remote);
    EXPECT_TRUE(thrown.retryable);
  }
}

TEST(LibraryFailures, RetryableByStatusAndByCause) {
  using tempera::StatusCode;
  for (StatusCode code : {StatusCode::UNAVAILABLE, StatusCode::DEADLINE_EXCEEDED, StatusCode::RESOURCE_EXHAUSTED,
                          StatusCode::CANCELLED, StatusCode::ABORTED}) {
    EXPECT_TRUE(tempera::retryable(code)) << tempera::status_code_name(code);
  }
  for (StatusCode code : {StatusCode::OK, StatusCode::INVALID_ARGUMENT, StatusCode::NOT_FOUND,
                          StatusCode::PERMISSION_DENIED, StatusCode::UNAUTHENTICATED, StatusCode::UNIMPLEMENTED,
                          StatusCode::INTERNAL, StatusCode::FAILED_PRECONDITION}) {
    EXPECT_FALSE(tempera::retryable(code)) << tempera::status_code_name(code);
  }
  EXPECT_TRUE(tempera::retryable(tempera::Error("out of descriptors", tempera::ErrorCause::resource)));
  EXPECT_FALSE(tempera::retryable(tempera::ConfigRangeError("Seed out of range", "Seed")));
  EXPECT_FALSE(tempera::retryable(tempera::FileNotFoundError("Image not found: x.png")));
  EXPECT_FALSE(tempera::retryable(tempera::SharedSecretError(true)));
  // An RpcError of a request refused before it was sent is no remote verdict.
  EXPECT_FALSE(tempera::retryable(
      tempera::RpcError(StatusCode::RESOURCE_EXHAUSTED, "message too large", tempera::ErrorCause::invalid_input)));
}

// A host whose standard output and error are its own: the library's
// failing calls through their options write nothing to either, nor do
// gRPC's own log lines of a failed handshake.
TEST(LibraryFailures, CallsThroughTheirOptionsWriteNothingToStandardOutputOrError) {
  standin::Script failing;
  failing.generate_replies.emplace();
  failing.generate_status = grpc::Status(grpc::StatusCode::INTERNAL, "the sampler broke");
  RunningStandin failing_server(test_pki().localhost, failing);
  RunningStandin self_signed(test_pki().self_signed);
  testing_support::ProcessResult result =
      testing_support::run_process(TP_QUIET_CALLS, "",
                                   {.args = {std::to_string(failing_server.port()), std::to_string(self_signed.port()),
                                             test_pki().ca_file.string()}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// The smaller promises: no server (an empty host or list) says so, a braced {} picks
// the GenerateOptions overload (which writes nothing), and a range error
// names the key as a request does beside the wire name.
TEST(LibraryFailures, EmptyServersBracedOptionsAndRangeKeys) {
  tempera::TemperaClient clients[] = {
      tempera::TemperaClient(std::string()),
      tempera::TemperaClient("", tempera::kDefaultPort, tempera::ConnectionOptions{}),
      tempera::TemperaClient(std::vector<tempera::ServerAddress>{}),
  };
  for (tempera::TemperaClient& client : clients) {
    Thrown thrown = thrown_by([&] { client.echo(); });
    EXPECT_EQ(thrown.code, tempera::StatusCode::UNAVAILABLE);
    EXPECT_EQ(thrown.what, "StatusCode.UNAVAILABLE: no server address");
  }

  standin::Script failing;
  failing.generate_replies.emplace();
  failing.generate_status = grpc::Status(grpc::StatusCode::INTERNAL, "the sampler broke");
  RunningStandin server(test_pki().localhost, failing);
  tempera::TemperaClient client("127.0.0.1", server.port(), test_pki().ca_file);
  testing::internal::CaptureStdout();
  Thrown thrown = thrown_by([&] { client.generate(tempera::GenerationConfig{}, "a fox", {}); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(thrown.code, tempera::StatusCode::INTERNAL);

  struct Case {
    std::string field, key;
  } keys[] = {{"Seed", "config.seed"},
              {"Loras[1].Weight", "config.loras[1].weight"},
              {"TeaCacheMaxSkipSteps", "config.tea_cache_max_skip_steps"},
              {"", ""}};
  for (const Case& c : keys) {
    tempera::ConfigRangeError error("out of range", c.field);
    EXPECT_EQ(error.field(), c.field);
    EXPECT_EQ(error.key(), c.key);
  }
}

// The one helper that keeps the secret out of every text: each spelling a
// server may quote it in.
TEST(LibraryFailures, TheSecretIsMaskedInEverySpelling) {
  const std::string secret = "Hunter2-s3cret";
  const std::pair<std::string, std::string> cases[] = {
      {"tag: model for Hunter2-s3cret", "tag: model for ***"},
      {"HUNTER2-S3CRET and hunter2-s3cret", "*** and ***"},
      {"sent=Hunter2%2Ds3cret;", "sent=***;"},
      {"sent=%48%75%6e%74%65%72%32%2d%73%33%63%72%65%74", "sent=***"},
      {"bytes 48756e746572322d73336372657400", "bytes ***00"},
      {"bytes 48756E746572322D733363726574", "bytes ***"},
      {"Hunter2-\ns3cret", "***"},
      {"Hun\r\nter2-s3cret!", "***!"},
      {"Hunter2-s3cretHunter2-s3cret", "***"},
      {"Hunter2-s3cre", "Hunter2-s3cre"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(tempera::mask_secret(text, secret), masked) << text;
  EXPECT_EQ(tempera::mask_secret("no secret here", ""), "no secret here");
}

}  // namespace library_failures_test
