// tp_grpc_client as a process, for what only a process shows: the trust file
// beside its executable, exit statuses, the unread rest of its input, its
// standard error, its home and working directories, and signals. The
// behaviour of each op is tested in process (front_end_test.cc,
// generate_test.cc, protocol_2_test.cc).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/failure_answers.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace program_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::expect_failure;
using testing_support::ProcessResult;
using testing_support::program;
using testing_support::request_at;
using testing_support::request_line;
using testing_support::RunningStandin;
using testing_support::Trust;

// Runs the built program as a child process with one request line on standard input. The trust
// setting picks which copy of the program runs, and so which trust file lies beside its
// executable; by default it is the copy that trusts the test CA.
ProcessResult run(const std::string& line, Trust trust = Trust::kTestCa) {
  return testing_support::run_process(program(trust), line);
}

TEST(Program, ProbeAndModelsSucceedWithStatusZero) {
  RunningStandin server(testing_support::test_pki().localhost, {.files = {"sd.ckpt"}});
  ProcessResult probe = run(request_at(server, "test"));
  EXPECT_EQ(probe.out, "{\"success\": true}\n");
  EXPECT_EQ(probe.err, "");
  EXPECT_EQ(probe.status, 0);
  ProcessResult models = run(request_at(server, "models"));
  EXPECT_EQ(models.out, "{\"success\": true, \"models\": [\"sd.ckpt\"]}\n");
  EXPECT_EQ(models.status, 0);
}

// With no trust file the handshake fails before any RPC, so each op reports UNAVAILABLE under its
// own prefix. With kDirectory the trust path cannot be read as a file, and the message must name
// ca_chain.pem. The empty call list shows that no request reached the service.
TEST(Program, TrustFileBesideTheExecutable) {
  RunningStandin server;
  expect_failure(run(request_at(server, "test"), Trust::kNone), "gRPC connect/test failed: StatusCode.UNAVAILABLE: ");
  expect_failure(run(request_at(server, "models"), Trust::kNone), "Model list failed: ");
  ProcessResult unreadable = run(request_at(server, "test"), Trust::kDirectory);
  expect_failure(unreadable, "gRPC connect/test failed: ");
  EXPECT_NE(unreadable.out.find("ca_chain.pem"), std::string::npos) << unreadable.out;
  EXPECT_TRUE(server.service.calls().empty());
}

TEST(Program, TrustFileDiagnostics) {
  RunningStandin server;
  // The absolute trust-file path that the program must name in its diagnostics, for the program
  // copy of each trust setting.
  auto trust_file = [](Trust trust) { return (program(trust).parent_path() / "ca_chain.pem").string(); };
  // The note appended when the program fell back to the system's root certificates; the
  // kNoCertificate case has no such note.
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
  // Only the prefix and the end of each error are checked, because the gRPC detail between them
  // varies. The suffix is followed by the closing quote and brace of the JSON line.
  for (const auto& c : cases) {
    ProcessResult result = run(request_at(server, c.op), c.trust);
    expect_failure(result, c.prefix);
    EXPECT_TRUE(result.out.ends_with(c.suffix + "\"}\n")) << result.out;
  }
  // For kNoCertificate the whole line is known: the trust-file note follows the status name
  // directly, with no gRPC detail and no fallback note.
  ProcessResult exact = run(request_at(server, "models"), Trust::kNoCertificate);
  EXPECT_EQ(exact.out, "{\"success\": false, \"error\": \"Model list failed: StatusCode.UNAVAILABLE: the trust file " +
                           trust_file(Trust::kNoCertificate) + " holds no PEM certificate\"}\n");
  EXPECT_TRUE(server.service.calls().empty());
}

// Each case fails with status 1 and a JSON line, with nothing on standard error. Only the first
// line is read: after a CRLF-ended first request the second line stays unread in the pipe. Empty
// input and a lone newline give different errors, and a last line without its newline is still
// parsed.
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
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.unread, c.unread);
  }
  // Three bytes before the object make the line invalid JSON; they are not skipped.
  expect_failure(run("\xef\xbb\xbf{\"op\": \"test\"}\n"), "Invalid JSON: ");
}

// "generate" in a world of its own: HOME, TMPDIR and a working directory,
// the whole outside /tmp, so that only TMPDIR and ~/Library/Caches are
// temporary roots within it.
class ProgramGenerate : public testing::Test {
 protected:
  // The base lies outside /tmp, so /tmp cannot count as a temporary root for anything in it. The
  // three directories must exist before run points HOME, TMPDIR and the working directory at them.
  ProgramGenerate() : base_(testing_support::TempDir::outside_tmp()) {
    for (auto dir : {home(), tmp(), cwd()}) fs::create_directories(dir);
  }

  fs::path home() const { return base_ / "home"; }
  fs::path tmp() const { return base_ / "tmp"; }
  fs::path cwd() const { return base_ / "cwd"; }

  ProcessResult run(json request) {
    request["op"] = "generate";
    testing_support::ProcessOptions options;
    options.env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"HOME", home().string()}, {"TMPDIR", tmp().string()}};
    options.cwd = cwd();
    return testing_support::run_process(program(), request_line(request, server_.port()), options);
  }

  testing_support::TempDir base_;
  RunningStandin server_;
};

// A tilde path is reported expanded to HOME. A relative path is reported as given and written
// under the working directory, with its missing parent directories made. A start size of 1 by 1
// keeps each image small.
TEST_F(ProgramGenerate, OutputPathsFromHomeAndWorkingDirectory) {
  struct Case {
    std::string requested;
    fs::path written;
    std::string reported;
  } cases[] = {
      {"~/a/b/out.png", home() / "a/b/out.png", (home() / "a/b/out.png").string()},
      {"sub/dir/out.png", cwd() / "sub/dir/out.png", "sub/dir/out.png"},
      {"bare.png", cwd() / "bare.png", "bare.png"},
  };
  for (const auto& c : cases) {
    ProcessResult result = run({{"output_path", c.requested}, {"config", {{"start_width", 1}, {"start_height", 1}}}});
    json response = json::parse(result.out);
    EXPECT_EQ(response["output_path"], c.reported) << result.out << result.err;
    ASSERT_TRUE(fs::exists(c.written)) << c.requested;
    // The reported size must equal the size of the file on disk.
    EXPECT_EQ(response["file_size"], fs::file_size(c.written));
    EXPECT_EQ(result.status, 0);
  }
  // A run into named output paths leaves nothing behind in TMPDIR.
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Under protocol 1, a reference image under ~/Library/Caches is accepted, a path relative to the
// working directory is refused, and a missing image is reported with its HOME-expanded path on
// both standard output and standard error.
TEST_F(ProgramGenerate, ReferencePathsFromHomeAndTemporaryDirectory) {
  testing_support::write_picture(home() / "Library/Caches/ref.png", 3, 3);
  testing_support::write_picture(cwd() / "relative.png", 3, 3);
  ProcessResult passed = run({{"reference_image_path", "~/Library/Caches/ref.png"},
                              {"output_path", "out.png"},
                              {"config", {{"start_width", 1}, {"start_height", 1}}}});
  EXPECT_EQ(json::parse(passed.out)["success"], true) << passed.out << passed.err;

  ProcessResult relative = run({{"reference_image_path", "relative.png"}});
  expect_failure(relative, "reference_image_path must be under a temporary directory");

  // Without an output path, the empty temporary output file stays.
  ProcessResult missing = run({{"reference_image_path", "~/Library/Caches/missing.png"}});
  std::string error = "Image not found: " + (home() / "Library/Caches/missing.png").string();
  EXPECT_EQ(missing.out, "{\"success\": false, \"error\": \"" + error + "\"}\n");
  EXPECT_EQ(missing.err, "tp_grpc_client error: " + error + "\n");
  EXPECT_EQ(missing.status, 1);
  // The iterator distance counts the entries in TMPDIR; the single entry must be zero bytes long.
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(fs::directory_iterator(tmp())->path()), 0u);
}

// The stream ends with INTERNAL and no images. Protocol 1 prints a gRPC Error line, with an em
// dash, before the JSON failure line. The generic handler repeats the error on standard error, and
// no file is created at the requested name.
TEST_F(ProgramGenerate, AStreamFailureWritesItsLineFirstAndEndsWithStatusOne) {
  server_.service.set_script({.generate_replies = std::vector<ImageGenerationResponse>{},
                              .generate_status = grpc::Status(grpc::StatusCode::INTERNAL, "sampler exploded")});
  ProcessResult result = run({{"output_path", "never.png"}});
  EXPECT_EQ(result.out,
            "gRPC Error: StatusCode.INTERNAL \u2014 sampler exploded\n"
            "{\"success\": false, \"error\": \"StatusCode.INTERNAL: sampler exploded\"}\n");
  EXPECT_EQ(result.err, "tp_grpc_client error: StatusCode.INTERNAL: sampler exploded\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists(cwd() / "never.png"));
}

}  // namespace program_test
