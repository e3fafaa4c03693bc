// A server's long error text against the stand-in server: thousands of
// characters, many of them non-ASCII, arrive whole with the server's code on
// every call and in both protocols; past the channel's metadata limit the
// call still ends in one clean failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/output_lines.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera/error.h"
#include "tempera/tempera_client.h"

namespace server_status_text_test {

using nlohmann::json;
using testing_support::failure_line;
using testing_support::RunningStandin;
using testing_support::RunResult;

// 8,000 characters, every other one "é" (six bytes once percent-encoded),
// the others every printable ASCII character in turn: about 28 KB encoded.
std::string long_detail() {
  std::string detail;
  for (int i = 0; i < 4000; ++i) {
    detail += static_cast<char>('!' + i % 94);
    detail += "\u00e9";
  }
  return detail;
}

// 12,000 × "é": 72,000 bytes encoded, past the 64 KiB that the client takes.
std::string too_long_detail() {
  std::string detail;
  for (int i = 0; i < 12000; ++i) detail += "\u00e9";
  return detail;
}

// Echo, FilesExist and GenerateImage fail with NOT_FOUND and `detail`.
standin::Script failing_with(const std::string& detail) {
  grpc::Status status(grpc::StatusCode::NOT_FOUND, detail);
  return {.echo_failure = status,
          .files_exist_failure = status,
          .generate_replies = std::vector<ImageGenerationResponse>{},
          .generate_status = status};
}

struct Op {
  std::string name;
  std::string prefix;  // before "StatusCode." in the error text
};
const Op kOps[] = {{"test", "gRPC connect/test failed: "}, {"models", "Model list failed: "}, {"generate", ""}};

RunResult run(const RunningStandin& server, const testing_support::TempDir& dir, const Op& op, bool protocol_2) {
  json request = {{"op", op.name}};
  if (op.name == "generate") request["output_path"] = (dir / "out.png").string();
  if (protocol_2) request["protocol"] = 2;
  return testing_support::run_front_end_on(testing_support::request_line(request, server.port()));
}

// Equality of long texts, reported by where they part rather than in full.
testing::AssertionResult same(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
  return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                     << ", first difference at " << at << ": \"" << actual.substr(at, 40)
                                     << "\" where \"" << expected.substr(at, 40) << "\" was expected";
}

// The JSON line that ends `out`, with the lines before it.
std::pair<std::string, std::size_t> answer_of(const std::string& out) {
  std::size_t lines = std::count(out.begin(), out.end(), '\n');
  return {testing_support::last_line(out), lines == 0 ? 0 : lines - 1};
}

TEST(ServerStatusText, ALongTextArrivesWholeWithItsCode) {
  const std::string detail = long_detail();
  const std::string error = "StatusCode.NOT_FOUND: " + detail;
  RunningStandin server(testing_support::test_pki().localhost, failing_with(detail));
  testing_support::TempDir dir;
  for (bool protocol_2 : {false, true}) {
    for (const Op& op : kOps) {
      SCOPED_TRACE(op.name + (protocol_2 ? " in protocol 2" : ""));
      RunResult result = run(server, dir, op, protocol_2);
      auto [answer, lines_before] = answer_of(result.out);
      EXPECT_TRUE(same(answer, failure_line(op.prefix + error, protocol_2 ? "NOT_FOUND" : "")));
      if (op.name == "generate" && !protocol_2) {
        EXPECT_TRUE(same(result.out.substr(0, result.out.size() - answer.size()),
                         "gRPC Error: StatusCode.NOT_FOUND \u2014 " + detail + "\n"));
      } else {
        EXPECT_EQ(lines_before, 0u);
      }
      EXPECT_TRUE(same(result.err, op.name == "generate" ? "tp_grpc_client error: " + error + "\n" : ""));
      EXPECT_EQ(result.status, 1);
    }
  }

  tempera::TemperaClient client("127.0.0.1", server.port(), testing_support::test_pki().ca_file);
  try {
    client.files_exist({"a.ckpt"});
    ADD_FAILURE() << "files_exist succeeded";
  } catch (const tempera::RpcError& e) {
    EXPECT_EQ(e.code(), tempera::StatusCode::NOT_FOUND);
    EXPECT_TRUE(same(e.details(), detail));
  }
}

TEST(ServerStatusText, ATextPastTheLimitStillFailsCleanly) {
  RunningStandin server(testing_support::test_pki().localhost, failing_with(too_long_detail()));
  testing_support::TempDir dir;
  for (bool protocol_2 : {false, true}) {
    for (const Op& op : kOps) {
      SCOPED_TRACE(op.name + (protocol_2 ? " in protocol 2" : ""));
      RunResult result = run(server, dir, op, protocol_2);
      auto [answer, lines_before] = answer_of(result.out);
      json response = json::parse(answer, nullptr, false);
      ASSERT_TRUE(response.is_object()) << result.out.substr(0, 400);
      EXPECT_EQ(response["success"], false);
      EXPECT_TRUE(response["error"].get<std::string>().starts_with(op.prefix + "StatusCode.RESOURCE_EXHAUSTED: "))
          << answer.substr(0, 400);
      EXPECT_EQ(lines_before, op.name == "generate" && !protocol_2 ? 1u : 0u) << result.out.substr(0, 400);
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), op.name == "generate" ? 1 : 0)
          << result.err.substr(0, 400);
      EXPECT_EQ(result.status, 1);
    }
  }
}

}  // namespace server_status_text_test
