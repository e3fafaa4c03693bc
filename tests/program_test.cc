// tp_grpc_client as a process: the trust file beside its executable, the
// probe and model list over TLS against the stand-in server, exit statuses
// and the exact response bytes, hosts and ports that cannot be dialled as
// written.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/program_copies.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::program;
using testing_support::RunningStandin;
using testing_support::test_pki;
using testing_support::Trust;

ProcessResult run(const std::string& line, Trust trust = Trust::kTestCa) {
  return testing_support::run_process(program(trust), line);
}

std::string at(const RunningStandin& server, const std::string& op) {
  return R"({"op": ")" + op + R"(", "host": "127.0.0.1", "port": )" + std::to_string(server.port()) + "}\n";
}

void expect_failure(const ProcessResult& result, const std::string& prefix) {
  EXPECT_TRUE(result.out.starts_with("{\"success\": false, \"error\": \"" + prefix)) << result.out;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 1);
}

std::vector<std::string> echo_names(const RunningStandin& server) {
  std::vector<std::string> names;
  for (const auto& call : server.service.calls()) {
    EchoRequest request;
    request.ParseFromString(call.request);
    names.push_back(call.method + ":" + request.name());
  }
  return names;
}

TEST(Program, ProbeSucceedsInAnyCase) {
  RunningStandin server;
  for (std::string op : {"test", "TEST", "tEsT"}) {
    ProcessResult result = run(at(server, op));
    EXPECT_EQ(result.out, "{\"success\": true}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  EXPECT_EQ(echo_names(server), std::vector<std::string>(3, "Echo:ping-from-larkspur"));
}

TEST(Program, ModelsAreFilteredAndWrittenAsAscii) {
  RunningStandin server;
  server.service.set_script({.files = {"sd_xl_base.ckpt", "t5xxl_fp16.ckpt", "caf\u00e9.ckpt", "\U0001F600.ckpt",
                                       "QWEN_image.ckpt", "q\"b\\s/t\t.ckpt", "sd_xl_base.ckpt"}});
  ProcessResult result = run(at(server, "MODELS"));
  EXPECT_EQ(result.out,
            "{\"success\": true, \"models\": [\"sd_xl_base.ckpt\", \"caf\\u00e9.ckpt\", \"\\ud83d\\ude00.ckpt\", "
            "\"q\\\"b\\\\s/t\\t.ckpt\", \"sd_xl_base.ckpt\"]}\n");
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_EQ(server.service.calls().size(), 1u);
  EXPECT_EQ(server.service.calls()[0].request, std::string("\n\x06models"));  // the name alone

  server.service.set_script({.files = {"sdxl_vae.ckpt"}});
  EXPECT_EQ(run(at(server, "models")).out, "{\"success\": true, \"models\": []}\n");
}

TEST(Program, FailuresOfTheProbeAndTheListAnswerThemselves) {
  RunningStandin server;
  RunningStandin other_name(test_pki().other_name);
  server.service.set_script({.echo_failure = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no")});
  std::string down = R"({"op": "test", "port": )" + std::to_string(testing_support::unused_port()) + "}";

  expect_failure(run(down), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  expect_failure(run(at(server, "test")), "gRPC connect/test failed: StatusCode.PERMISSION_DENIED: no");
  expect_failure(run(at(server, "models")), "Model list failed: StatusCode.PERMISSION_DENIED: no");
  expect_failure(run(at(other_name, "test")), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  EXPECT_TRUE(other_name.service.calls().empty());
}

TEST(Program, TrustFileBesideTheExecutable) {
  RunningStandin server;
  expect_failure(run(at(server, "test"), Trust::kNone), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  expect_failure(run(at(server, "models"), Trust::kNone), "Model list failed: ");
  ProcessResult unreadable = run(at(server, "test"), Trust::kDirectory);
  expect_failure(unreadable, "gRPC connect/test failed: ");
  EXPECT_NE(unreadable.out.find("ca_chain.pem"), std::string::npos) << unreadable.out;
  EXPECT_TRUE(server.service.calls().empty());
}

TEST(Program, TrustFileDiagnostics) {
  RunningStandin server;
  auto trust_file = [](Trust trust) { return (program(trust).parent_path() / "ca_chain.pem").string(); };
  auto roots_note = [](const std::string& why) { return " (the system's root certificates were used: " + why + ")"; };
  struct Case {
    Trust trust;
    std::string op, prefix, suffix;
  } cases[] = {
      {Trust::kNone, "test", "gRPC connect/test failed: StatusCode.UNAVAILABLE: ",
       roots_note("no trust file at " + trust_file(Trust::kNone))},
      {Trust::kEmpty, "models", "Model list failed: StatusCode.UNAVAILABLE: ",
       roots_note("the trust file " + trust_file(Trust::kEmpty) + " is empty")},
      {Trust::kNoCertificate, "test", "gRPC connect/test failed: StatusCode.UNAVAILABLE: ",
       "the trust file " + trust_file(Trust::kNoCertificate) + " holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    ProcessResult result = run(at(server, c.op), c.trust);
    expect_failure(result, c.prefix);
    EXPECT_TRUE(result.out.ends_with(c.suffix + "\"}\n")) << result.out;
  }
  ProcessResult exact = run(at(server, "models"), Trust::kNoCertificate);
  EXPECT_EQ(exact.out, "{\"success\": false, \"error\": \"Model list failed: StatusCode.UNAVAILABLE: the trust file " +
                           trust_file(Trust::kNoCertificate) + " holds no PEM certificate\"}\n");
  EXPECT_TRUE(server.service.calls().empty());
}

TEST(Program, PortsOutsideTheTcpRangeDialNothing) {
  testing_support::TcpTrap trap;
  testing_support::TempDir dir;
  std::int64_t p = trap.port();
  for (std::int64_t port : {p + 65536, p - 65536, p + 4294967296, std::int64_t{0}, std::int64_t{65536}}) {
    std::string members = R"("host": "127.0.0.1", "port": )" + std::to_string(port);
    std::string why = "StatusCode.UNAVAILABLE: port " + std::to_string(port) + " is outside 1-65535";
    EXPECT_EQ(run(R"({"op": "test", )" + members + "}").out,
              "{\"success\": false, \"error\": \"gRPC connect/test failed: " + why + "\"}\n");
    EXPECT_EQ(run(R"({"op": "models", )" + members + "}").out,
              "{\"success\": false, \"error\": \"Model list failed: " + why + "\"}\n");
    ProcessResult generate =
        run(R"({"op": "generate", "output_path": ")" + (dir / "out.png").string() + "\", " + members + "}");
    EXPECT_EQ(generate.out, "gRPC Error: StatusCode.UNAVAILABLE \u2014 port " + std::to_string(port) +
                                " is outside 1-65535\n{\"success\": false, \"error\": \"" + why + "\"}\n");
    EXPECT_EQ(generate.err, "tp_grpc_client error: " + why + "\n");
    EXPECT_EQ(generate.exit_status, 1);
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST(Program, Ipv6AddressesAsHosts) {
  RunningStandin server(test_pki().localhost, {.files = {"sd.ckpt"}}, "[::1]");
  std::string port = std::to_string(server.port());
  for (std::string host : {"::1", "[::1]", "0:0:0:0:0:0:0:1", "::1%lo"}) {
    EXPECT_EQ(run(R"({"op": "test", "host": ")" + host + R"(", "port": )" + port + "}").out, "{\"success\": true}\n")
        << host;
  }
  EXPECT_EQ(run(R"({"op": "models", "host": "::1", "port": )" + port + "}").out,
            "{\"success\": true, \"models\": [\"sd.ckpt\"]}\n");
  EXPECT_EQ(server.service.calls().size(), 5u);
}

TEST(Program, HostAndPortForms) {
  RunningStandin server;
  std::string port = std::to_string(server.port());
  for (std::string members : {R"("host": "", "port": )" + port, R"("host": null, "port": )" + port,
                              R"("host": "localhost", "port": ")" + port + R"(")",
                              R"("port": " )" + port + R"(.0")",  // no whole number: falls back to 7859
                              R"("port": )" + port + ".9", R"("port": )" + port + "e0"}) {
    ProcessResult result = run(R"({"op": "test", )" + members + "}");
    bool dials_server = members.find(".0\"") == std::string::npos;
    if (dials_server) {
      EXPECT_EQ(result.out, "{\"success\": true}\n") << members;
    } else {
      EXPECT_EQ(result.out.find("{\"success\": true}"), std::string::npos) << members;
    }
  }
  EXPECT_EQ(server.service.calls().size(), 5u);
}

TEST(Program, UnknownOpMakesNoTraffic) {
  testing_support::TcpTrap trap;
  ProcessResult result = run(R"({"host": "127.0.0.1", "port": )" + std::to_string(trap.port()) + "}\n");
  EXPECT_EQ(result.out, "{\"success\": false, \"error\": \"Unknown op '' (expected test/models/generate)\"}\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(trap.connections(), 0);
}

TEST(Program, IntakeAsAProcess) {
  struct Case {
    std::string input, out, unread;
  } cases[] = {
      {"", "{\"success\": false, \"error\": \"No input on stdin\"}\n", ""},
      {"\n", "{\"success\": false, \"error\": \"Empty request\"}\n", ""},
      {"{\"op\": \"nope\"}\r\n{\"op\": \"test\"}\n",
       "{\"success\": false, \"error\": \"Unknown op 'nope' "
       "(expected test/models/generate)\"}\n",
       "{\"op\": \"test\"}\n"},
      {"{\"op\": \"nope\"}", "{\"success\": false, \"error\": \"Unknown op 'nope' (expected test/models/generate)\"}\n",
       ""},
  };
  for (const auto& c : cases) {
    ProcessResult result = run(c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.unread_input, c.unread);
  }
  expect_failure(run("\xef\xbb\xbf{\"op\": \"test\"}\n"), "Invalid JSON: ");
}

}  // namespace
