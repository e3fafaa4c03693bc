// The front end in process over TLS against the stand-in server: the probe
// and the model list, their failures, hosts and ports that cannot be dialled
// as written, names that hold NUL, and ops that make no traffic.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"

namespace front_end_test {

using testing_support::expect_failure;
using testing_support::request_at;
using testing_support::RunningStandin;
using testing_support::RunResult;
using testing_support::test_pki;

// Runs the front end in process on one request line with the helper's default setup; the tests
// that need their own temporary root call run_front_end_on with a setup directly.
RunResult run(const std::string& line) { return testing_support::run_front_end_on(line); }

std::vector<std::string> echo_names(const RunningStandin& server) {
  std::vector<std::string> names;
  for (const auto& call : server.service.calls()) {
    EchoRequest request;
    request.ParseFromString(call.request);
    names.push_back(call.method + ":" + request.name());
  }
  return names;
}

TEST(FrontEnd, ProbeSucceedsInAnyCase) {
  RunningStandin server;
  // The op is matched without regard to case, and each spelling makes exactly one probe call.
  for (std::string op : {"test", "TEST", "tEsT"}) {
    RunResult result = run(request_at(server, op));
    EXPECT_EQ(result.out, "{\"success\": true}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // Three runs give three Echo calls, each carrying the same probe name.
  EXPECT_EQ(echo_names(server), std::vector<std::string>(3, "Echo:ping-from-larkspur"));
}

TEST(FrontEnd, ModelsAreFilteredAndWrittenAsAscii) {
  RunningStandin server;
  server.service.set_script({.files = {"sd_xl_base.ckpt", "t5xxl_fp16.ckpt", "caf\u00e9.ckpt", "\U0001F600.ckpt",
                                       "QWEN_image.ckpt", "q\"b\\s/t\t.ckpt", "sd_xl_base.ckpt"}});
  RunResult result = run(request_at(server, "MODELS"));
  EXPECT_EQ(result.out,
            "{\"success\": true, \"models\": [\"sd_xl_base.ckpt\", \"caf\\u00e9.ckpt\", \"\\ud83d\\ude00.ckpt\", "
            "\"q\\\"b\\\\s/t\\t.ckpt\", \"sd_xl_base.ckpt\"]}\n");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(server.service.calls().size(), 1u);
  // In protobuf wire form this is a tag byte, the length 6 and the six bytes of "models", so the
  // list request sets no other field.
  EXPECT_EQ(server.service.calls()[0].request, std::string("\n\x06models"));  // the name alone

  // When every name is filtered out, the answer is still a success with an empty array.
  server.service.set_script({.files = {"sdxl_vae.ckpt"}});
  EXPECT_EQ(run(request_at(server, "models")).out, "{\"success\": true, \"models\": []}\n");
}

TEST(FrontEnd, FailuresOfTheProbeAndTheListAnswerThemselves) {
  RunningStandin server;
  RunningStandin other_name(test_pki().other_name);
  server.service.set_script({.echo_failure = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no")});
  // No host member, so the default host is dialled on a port that unused_port returned.
  std::string down = R"({"op": "test", "port": )" + std::to_string(testing_support::unused_port()) + "}";

  // Only the part up to "UNAVAILABLE: " is written here, because the transport's message after it
  // is not fixed.
  expect_failure(run(down), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  expect_failure(run(request_at(server, "test")), "gRPC connect/test failed: StatusCode.PERMISSION_DENIED: no");
  // The scripted Echo failure also shows up under the model list's own prefix.
  expect_failure(run(request_at(server, "models")), "Model list failed: StatusCode.PERMISSION_DENIED: no");
  expect_failure(run(request_at(other_name, "test")), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  EXPECT_TRUE(other_name.service.calls().empty());
}

// The trap counts connections to its port. p+65536 and p-65536 equal p modulo 2^16, and
// p+4294967296 equals p modulo 2^32, so if a port were narrowed to 16 or 32 bits it would dial the
// trap. 0 and 65536 are the values just outside 1-65535.
TEST(FrontEnd, PortsOutsideTheTcpRangeDialNothing) {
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
    // Generate reports the same range failure in its own form. It prints a "gRPC Error:" line with
    // an em dash, then a JSON line whose error has no operation prefix, then a prefixed copy on
    // standard error, and exits with status 1.
    RunResult generate =
        run(R"({"op": "generate", "output_path": ")" + (dir / "out.png").string() + "\", " + members + "}");
    EXPECT_EQ(generate.out, "gRPC Error: StatusCode.UNAVAILABLE \u2014 port " + std::to_string(port) +
                                " is outside 1-65535\n{\"success\": false, \"error\": \"" + why + "\"}\n");
    EXPECT_EQ(generate.err, "tp_grpc_client error: " + why + "\n");
    EXPECT_EQ(generate.status, 1);
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST(FrontEnd, Ipv6AddressesAsHosts) {
  RunningStandin server(test_pki().localhost, {.files = {"sd.ckpt"}}, "[::1]");
  std::string port = std::to_string(server.port());
  // The bare, bracketed and fully written loopback, and one with a zone suffix, all dial the same
  // server. Four probes plus the model list below make the five calls counted at the end.
  for (std::string host : {"::1", "[::1]", "0:0:0:0:0:0:0:1", "::1%lo"}) {
    EXPECT_EQ(run(R"({"op": "test", "host": ")" + host + R"(", "port": )" + port + "}").out, "{\"success\": true}\n")
        << host;
  }
  EXPECT_EQ(run(R"({"op": "models", "host": "::1", "port": )" + port + "}").out,
            "{\"success\": true, \"models\": [\"sd.ckpt\"]}\n");
  EXPECT_EQ(server.service.calls().size(), 5u);
}

TEST(FrontEnd, HostAndPortForms) {
  RunningStandin server;
  std::string port = std::to_string(server.port());
  // Empty or null host falls back to the default host, and the port may come as a string. The
  // quoted " port.0" is not a whole number, so the port falls back to 7859. port.9 is cut to port,
  // and porte0 is read as port. That makes five of the six forms reach the server.
  for (std::string members : {R"("host": "", "port": )" + port, R"("host": null, "port": )" + port,
                              R"("host": "localhost", "port": ")" + port + R"(")",
                              R"("port": " )" + port + R"(.0")",  // no whole number: falls back to 7859
                              R"("port": )" + port + ".9", R"("port": )" + port + "e0"}) {
    RunResult result = run(R"({"op": "test", )" + members + "}");
    // Only the string form ends in .0 followed by a quote, which picks out the one case that dials
    // port 7859 and not the server.
    bool dials_server = members.find(".0\"") == std::string::npos;
    if (dials_server) {
      EXPECT_EQ(result.out, "{\"success\": true}\n") << members;
    } else {
      // For the fallback case the test checks only that the run did not report success.
      EXPECT_EQ(result.out.find("{\"success\": true}"), std::string::npos) << members;
    }
  }
  EXPECT_EQ(server.service.calls().size(), 5u);
}

TEST(FrontEnd, UnknownOpMakesNoTraffic) {
  testing_support::TcpTrap trap;
  // With no op member, the op shows as empty and the run fails before any dial, even though host
  // and port are valid.
  RunResult result = run(R"({"host": "127.0.0.1", "port": )" + std::to_string(trap.port()) + "}\n");
  EXPECT_EQ(result.out, "{\"success\": false, \"error\": \"Unknown op '' (expected test/models/generate)\"}\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(trap.connections(), 0);
}

TEST(FrontEnd, ANulInAPathOrHostIsRefusedBeforeAnythingHappens) {
  testing_support::TcpTrap trap;
  testing_support::TempDir world;
  std::filesystem::create_directories(world / "tmp");
  // The setup treats world/tmp as the temporary root, so a reference path under it would otherwise
  // be accepted.
  const tp::FrontEndSetup setup = testing_support::trusting_setup(world / "tmp");
  const std::string nul(1, '\0');
  struct Case {
    nlohmann::json request;
    std::string key;
  } cases[] = {
      {{{"op", "generate"}, {"output_path", (world / "made/out").string() + nul + ".txt"}}, "output_path"},
      {{{"op", "generate"}, {"reference_image_path", (world / "tmp/ref").string() + nul + ".png"}},
       "reference_image_path"},
      {{{"op", "generate"}, {"output_path", "o" + nul}, {"reference_image_path", (world / "tmp/r").string() + nul}},
       "output_path"},
      {{{"op", "test"}, {"host", "127.0.0.1" + nul + "other.example"}}, "host"},
      {{{"op", "generate"}, {"host", "127.0.0.1" + nul}}, "host"},
  };
  for (auto c : cases) {
    std::string line = testing_support::request_line(c.request, trap.port());
    RunResult result = testing_support::run_front_end_on(line, setup);
    EXPECT_EQ(result.out,
              "{\"success\": false, \"error\": \"\\\"" + c.key + "\\\" must not contain the character U+0000\"}\n")
        << line;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(trap.connections(), 0);
  // Nothing was prepared in the temporary root and no output directory was made, so the NUL check
  // runs before any file or directory work.
  EXPECT_TRUE(std::filesystem::is_empty(world / "tmp"));
  EXPECT_FALSE(std::filesystem::exists(world / "made"));
}

}  // namespace front_end_test
