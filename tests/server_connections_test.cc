// Protocol 2's ways of reaching real servers, in process against stand-ins:
// the shared secret (sent with every request, never written), the host's own
// CA file and TLS name, the "files" op and "check_files", unfiltered models,
// host checks and host lists.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/certificates.h"
#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera_internal/file_io.h"
#include "text/host_names.h"

namespace server_connections_test {
namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::failure_line;
using testing_support::RunningStandin;
using testing_support::RunResult;

constexpr const char* kSecret = "SECRET123xyz";

standin::Script secret_script(std::vector<std::string> files = {}) {
  standin::Script script;
  script.shared_secret = kSecret;
  script.files = std::move(files);
  return script;
}

class ServerConnections : public testing::Test {
 protected:
  ServerConnections() { fs::create_directories(dir_ / "tmp"); }

  // The request at `server` (the fixture's stand-in by default), speaking
  // protocol 2.
  RunResult run(json request, const RunningStandin* server = nullptr) const {
    return testing_support::run_front_end_on(
        testing_support::protocol_2_line(std::move(request), (server ? *server : server_).port()), setup_);
  }

  std::string out_path() const { return (dir_ / "out.png").string(); }

  testing_support::TempDir dir_;
  RunningStandin server_{testing_support::test_pki().localhost, secret_script({"m.ckpt", "lora.ckpt"})};
  tp::FrontEndSetup setup_ = testing_support::trusting_setup((dir_ / "tmp").string());
};

// The secret travels in the sharedSecret field of every request the run
// makes: Echo ("test", "models"), FilesExist ("files", "check_files") and
// GenerateImage.
TEST_F(ServerConnections, TheSecretTravelsInEveryRequest) {
  for (json request : {
           json{{"op", "test"}},
           json{{"op", "models"}},
           json{{"op", "files"}, {"names", {"m.ckpt"}}},
           json{{"op", "generate"},
                {"check_files", true},
                {"output_path", out_path()},
                {"config", {{"model", "m.ckpt"}, {"steps", 1}, {"loras", {{{"file", "lora.ckpt"}}}}}}},
       }) {
    request["shared_secret"] = kSecret;
    RunResult result = run(request);
    EXPECT_EQ(result.status, 0) << request.dump() << "\n" << result.out;
  }
  std::vector<std::string> methods;
  for (const standin::RecordedCall& call : server_.service.calls()) {
    methods.push_back(call.method);
    std::string secret;
    if (call.method == "Echo") {
      EchoRequest request;
      ASSERT_TRUE(request.ParseFromString(call.request));
      secret = request.sharedsecret();
    } else if (call.method == "FilesExist") {
      FileListRequest request;
      ASSERT_TRUE(request.ParseFromString(call.request));
      secret = request.sharedsecret();
    } else {
      ImageGenerationRequest request;
      ASSERT_TRUE(request.ParseFromString(call.request));
      secret = request.sharedsecret();
    }
    EXPECT_EQ(secret, kSecret) << call.method;
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"Echo", "Echo", "FilesExist", "FilesExist", "GenerateImage"}));
}

// Every op against a server that wants a secret answers shared_secret, with
// the texts of "test", whether the secret is missing or wrong.
TEST_F(ServerConnections, AServerThatWantsASecretSaysSoInEveryOp) {
  const std::string secret = "shared_secret";
  const std::string required = "The server requires a shared secret";
  const std::string refused = "The server did not accept the shared secret";
  const json generate = {{"op", "generate"}, {"output_path", out_path()}};
  json check_files = generate;
  check_files["check_files"] = true;
  check_files["config"] = {{"model", "m.ckpt"}};
  const std::pair<json, std::string> ops[] = {
      {{{"op", "test"}}, "gRPC connect/test failed: "},
      {{{"op", "models"}}, "Model list failed: "},
      {{{"op", "files"}, {"names", {"m.ckpt"}}}, "Files check failed: "},
      {generate, ""},
      {check_files, ""},
  };
  for (const auto& [op, prefix] : ops) {
    for (const char* sent : {"", "wrong"}) {
      json request = op;
      if (*sent) request["shared_secret"] = sent;
      RunResult result = run(request);
      EXPECT_EQ(result.out, failure_line(prefix + (*sent ? refused : required), secret, secret)) << request.dump();
      EXPECT_EQ(result.status, 1);
    }
  }
  EXPECT_FALSE(fs::exists(out_path()));

  // Over a list whose every server refuses the secret.
  RunningStandin second{testing_support::test_pki().localhost, secret_script()};
  RunResult listed =
      run({{"op", "test"},
           {"host", {"127.0.0.1:" + std::to_string(server_.port()), "127.0.0.1:" + std::to_string(second.port())}}});
  json answer = json::parse(listed.out);
  EXPECT_EQ(answer["error"], "gRPC connect/test failed: " + required) << listed.out;
  EXPECT_EQ(answer["code"], secret);
  EXPECT_EQ(answer["field"], secret);
  ASSERT_EQ(answer["servers"].size(), 2u);
  EXPECT_EQ(answer["servers"][1]["code"], secret);

  // Protocol 1: "models" no longer answers a refusal with an empty list;
  // "test" passes, since the server did answer.
  const std::string models_line = testing_support::request_line({{"op", "models"}}, server_.port());
  EXPECT_EQ(testing_support::run_front_end_on(models_line, setup_).out, failure_line("Model list failed: " + required));
  const std::string test_line = testing_support::request_line({{"op", "test"}}, server_.port());
  EXPECT_EQ(testing_support::run_front_end_on(test_line, setup_).out, "{\"success\": true}\n");
}

// Whatever fails, the secret's value appears in no answer, no error line and
// no file the run leaves.
TEST_F(ServerConnections, TheSecretIsNeverWritten) {
  const std::string secret = kSecret;
  // The secret as a server may quote it: as sent, in another case,
  // percent-encoded, in hex and split by a line break.
  const std::vector<std::string> spellings = {secret, "secret123XYZ", "%53ECRET%31%32%33xyz",
                                              "53454352455431323378797a", "SECRET12\r\n3xyz"};
  standin::Script echoing;  // a server whose download tags and failure texts quote the secret
  ImageGenerationResponse download;
  download.mutable_remotedownload()->set_tag("model for " + secret);
  download.mutable_remotedownload()->set_item(1);
  echoing.generate_replies = std::vector{download};
  std::string quoting = "the decoder choked on";
  for (const std::string& spelling : spellings) quoting += " [" + spelling + "]";
  echoing.generate_status = grpc::Status(grpc::StatusCode::INTERNAL, quoting);
  RunningStandin echoing_server(testing_support::test_pki().localhost, echoing);
  standin::Script holding;
  holding.generate_holds = true;
  holding.generate_replies.emplace();
  RunningStandin holding_server(testing_support::test_pki().localhost, holding);
  const std::string at = R"("host": "127.0.0.1", "port": )" + std::to_string(server_.port()) + ", ";

  struct Case {
    std::string name;
    std::string line;
    const RunningStandin* signalled = nullptr;
  } cases[] = {
      {"unterminated, protocol 2", R"({"protocol": 2, "op": "test", "shared_secret": ")" + secret},
      {"unterminated, protocol 1", R"({"op": "test", "note": ")" + secret},
      {"bad escape", R"({"protocol": 2, "op": "test", "shared_secret": ")" + secret + R"(\q"})"},
      {"not a text", R"({"protocol": 2, "op": "test", "shared_secret": [")" + secret + R"("]})"},
      {"control character", R"({"protocol": 2, "op": "test", "shared_secret": ")" + secret + R"(\u0007"})"},
      {"too long", R"({"protocol": 2, "op": "test", "shared_secret": ")" + secret + std::string(4096, 'x') + "\"}"},
      {"refused", "{" + at + R"("protocol": 2, "op": "generate", "output_path": ")" + out_path() +
                      R"(", "shared_secret": ")" + secret + R"(x"})"},
      {"stream failure", R"({"protocol": 2, "op": "generate", "host": "127.0.0.1", "port": )" +
                             std::to_string(echoing_server.port()) + R"(, "output_path": ")" + out_path() +
                             R"(", "progress": true, "shared_secret": ")" + secret + "\"}"},
      {"bad config", "{" + at + R"("protocol": 2, "op": "generate", "config": {"steps": "many"}, "shared_secret": ")" +
                         secret + "\"}"},
      {"bad CA file", "{" + at + R"("protocol": 2, "op": "test", "ca_file": ")" + (dir_ / "none.pem").string() +
                          R"(", "shared_secret": ")" + secret + "\"}"},
      {"signal",
       R"({"protocol": 2, "op": "generate", "host": "127.0.0.1", "port": )" + std::to_string(holding_server.port()) +
           R"(, "output_path": ")" + out_path() + R"(", "shared_secret": ")" + secret + "\"}",
       &holding_server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tp::Interruption interruption;
    tp::FrontEndSetup setup = setup_;
    std::thread stopper;
    if (c.signalled) {
      setup.interruption = &interruption;
      stopper = std::thread([&] {
        c.signalled->service.wait_for_calls(1, testing_support::kBound);
        interruption.request(SIGTERM);
      });
    }
    RunResult result = testing_support::run_front_end_on(c.line + "\n", setup);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(result.status, 1) << result.out;
    for (const std::string& spelling : spellings) {
      EXPECT_EQ(result.out.find(spelling), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(spelling), std::string::npos) << result.err;
    }
    if (c.name == "stream failure") {
      EXPECT_NE(result.out.find(R"("tag": "model for ***")"), std::string::npos) << result.out;
    }
    // JSON writes the line break escaped.
    EXPECT_EQ(result.out.find("SECRET12\\r\\n3xyz"), std::string::npos) << result.out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(tempera::read_file(entry.path()).find(secret), std::string::npos) << entry.path();
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(ServerConnections, TheHostsOwnCaFileAndTlsName) {
  RunningStandin other(testing_support::test_pki().other_name);
  fs::create_directories(dir_ / "host settings");
  const fs::path ca = dir_ / "host settings" / "studio ca.pem";
  fs::copy_file(testing_support::test_pki().ca_file, ca);
  setup_ = tp::FrontEndSetup{};  // no trust file of the test's own: only the request's

  RunResult named = run({{"op", "test"}, {"ca_file", ca.string()}, {"tls_name", "other.invalid"}}, &other);
  EXPECT_EQ(named.out, "{\"success\": true}\n");
  RunResult localhost = run({{"op", "test"}, {"ca_file", ca.string()}, {"shared_secret", kSecret}}, &server_);
  EXPECT_EQ(localhost.out, "{\"success\": true}\n");

  RunResult wrong_name = run({{"op", "test"}, {"ca_file", ca.string()}}, &other);
  EXPECT_EQ(wrong_name.status, 1);
  EXPECT_EQ(json::parse(wrong_name.out)["code"], "trust") << wrong_name.out;
  // The name is at fault, not the CA file.
  EXPECT_EQ(json::parse(wrong_name.out)["field"], "tls_name") << wrong_name.out;
}

// A handshake that fails on the certificate answers trust, with what was
// wrong and for which server; protocol 1 keeps gRPC's own text.
TEST_F(ServerConnections, CertificateFailuresAnswerTrust) {
  const auto& pki = testing_support::test_pki();
  const std::string ca = pki.ca_file.string();
  struct Case {
    std::string name;
    const testing_support::KeyPair& identity;
    json members;
    std::string text, field;
  } cases[] = {
      {"another CA", pki.self_signed, {}, "does not chain to a root of the trust file " + ca, ""},
      {"another CA, the host's CA file", pki.self_signed, {{"ca_file", ca}}, "does not chain to a root", "ca_file"},
      {"another name", pki.other_name, {}, "is not valid for the name \"localhost\"", "tls_name"},
      {"another name given", pki.localhost, {{"tls_name", "gpu.example"}}, "for the name \"gpu.example\"", "tls_name"},
      {"expired", pki.expired, {}, "expired at 2001-01-01 00:00:00 UTC", ""},
      {"not yet valid", pki.not_yet_valid, {{"ca_file", ca}}, "is not valid before 2099-01-01 00:00:00 UTC", "ca_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningStandin server(c.identity);
    for (const char* op : {"test", "models", "generate"}) {
      json request = c.members.is_null() ? json::object() : c.members;
      request["op"] = op;
      request["output_path"] = out_path();
      if (std::string(op) != "generate") request.erase("output_path");
      RunResult result = run(request, &server);
      json answer = json::parse(result.out);
      const std::string error = answer["error"];
      EXPECT_NE(error.find("TLS handshake with 127.0.0.1:" + std::to_string(server.port()) + " failed: "),
                std::string::npos)
          << error;
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      EXPECT_EQ(answer["code"], "trust");
      EXPECT_EQ(answer.value("field", ""), c.field);
    }
    EXPECT_TRUE(server.service.calls().empty());
  }

  RunningStandin self_signed(pki.self_signed);
  RunResult v1 = testing_support::run_front_end_on(testing_support::request_at(self_signed, "test"), setup_);
  EXPECT_NE(v1.out.find("gRPC connect/test failed: StatusCode.UNAVAILABLE: "), std::string::npos) << v1.out;
  EXPECT_NE(v1.out.find("certificate verify failed"), std::string::npos) << v1.out;

  RunResult down = run({{"op", "test"}, {"port", testing_support::unused_port()}});
  EXPECT_EQ(json::parse(down.out)["code"], "UNAVAILABLE") << down.out;
}

TEST_F(ServerConnections, MembersThatCannotWorkFailBeforeAnyConnection) {
  testing_support::TcpTrap trap;
  fs::create_directories(dir_ / "a directory");
  std::ofstream(dir_ / "key.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  std::ofstream(dir_ / "big.pem") << std::string(1024 * 1024 + 1, 'x');
  const std::string missing = (dir_ / "missing.pem").string();
  const std::string invalid = "invalid_request";
  struct Case {
    json members;
    std::string error, code, field;
  } cases[] = {
      {{{"ca_file", missing}},
       "trust file: cannot open '" + missing + "': No such file or directory",
       "trust",
       "ca_file"},
      {{{"ca_file", (dir_ / "a directory").string()}}, "trust file: cannot", "trust", "ca_file"},
      {{{"ca_file", (dir_ / "key.pem").string()}},
       "the trust file " + (dir_ / "key.pem").string() + " holds no PEM certificate",
       "trust",
       "ca_file"},
      {{{"ca_file", (dir_ / "big.pem").string()}}, "trust file: cannot", "trust", "ca_file"},
      {{{"ca_file", 1}}, R"("ca_file" must be the path of a PEM file, got 1)", invalid, "ca_file"},
      {{{"tls_name", "two words"}},
       R"("tls_name" must be a DNS name or an IP address, got "two words")",
       invalid,
       "tls_name"},
      {{{"tls_name", 7}}, R"("tls_name" must be a DNS name or an IP address, got 7)", invalid, "tls_name"},
      {{{"shared_secret", 42}},
       R"("shared_secret" must be a text of 1 to 4096 bytes, got a number)",
       invalid,
       "shared_secret"},
      {{{"shared_secret", std::string(4097, 's')}},
       R"("shared_secret" must be a text of 1 to 4096 bytes, got 4097 bytes)",
       invalid,
       "shared_secret"},
      {{{"shared_secret", "tab\there"}},
       R"("shared_secret" must not contain control characters)",
       invalid,
       "shared_secret"},
      {{{"host", "unix:/tmp/socket"}},
       R"("host" must be a DNS name or an IP address, got "unix:/tmp/socket")",
       invalid,
       "host"},
      {{{"host", "127.0.0.1:7859#"}},
       R"("host" must be a DNS name or an IP address, got "127.0.0.1:7859#")",
       invalid,
       "host"},
      {{{"host", "ipv4:127.0.0.1,127.0.0.2"}}, R"("host" must be a DNS name)", invalid, "host"},
      {{{"host", "local host"}}, R"("host" must be a DNS name)", invalid, "host"},
      {{{"host", 127}}, R"("host" must be a text or an array of 1 to 16 entries, got 127)", invalid, "host"},
      {{{"host", json::array({"127.0.0.1", "a,b"})}},
       R"("host[1]" must be "name", "name:port", "[v6]:port" or an IPv6 address, got "a,b")",
       invalid,
       "host[1]"},
      {{{"host", json(std::vector<std::string>(17, "127.0.0.1"))}},
       R"("host" must be a text or an array of 1 to 16 entries)",
       invalid,
       "host"},
  };
  for (const Case& c : cases) {
    json request = {{"op", "test"}, {"port", trap.port()}};
    request.update(c.members);
    RunResult result = run(request);
    ASSERT_EQ(result.status, 1) << request.dump();
    json answer = json::parse(result.out);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << result.out;
    EXPECT_EQ(answer["code"], c.code) << result.out;
    EXPECT_EQ(answer["field"], c.field) << result.out;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST(HostNames, EntriesOfAHostList) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::int64_t>> server;
  } cases[] = {
      {"gpu-1", {{"gpu-1", 7859}}},
      {"gpu-1.studio.example:8000", {{"gpu-1.studio.example", 8000}}},
      {"10.0.0.7:1", {{"10.0.0.7", 1}}},
      {"::1", {{"::1", 7859}}},
      {"fe80::1%eth0", {{"fe80::1%eth0", 7859}}},
      {"[::1]:65535", {{"::1", 65535}}},
      {"[::1]", {{"::1", 7859}}},
      {"gpu-1:0", std::nullopt},
      {"gpu-1:65536", std::nullopt},
      {"gpu-1:08", std::nullopt},
      {"gpu-1:", std::nullopt},
      {"a:b:c", std::nullopt},
      {"[gpu-1]:80", std::nullopt},
      {"[::1:80", std::nullopt},
      {"unix:/tmp/s", std::nullopt},
      {"-gpu", std::nullopt},
      {"gpu..1", std::nullopt},
      {"", std::nullopt},
      {"gpu 1", std::nullopt},
      {"gpu#1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto server = tp::server_entry(c.text, 7859);
    ASSERT_EQ(server.has_value(), c.server.has_value()) << c.text;
    if (server) {
      EXPECT_EQ(std::make_pair(server->host, server->port), *c.server) << c.text;
    }
  }
}

TEST_F(ServerConnections, FilesAnswersInTheOrderAsked) {
  RunningStandin files_server(testing_support::test_pki().localhost, [] {
    standin::Script script;
    script.files = {"a.ckpt", "c.ckpt"};
    return script;
  }());
  RunResult result = run({{"op", "files"}, {"names", {"c.ckpt", "b.ckpt", "c.ckpt", "a.ckpt"}}}, &files_server);
  EXPECT_EQ(result.out,
            R"({"success": true, "files": [{"name": "c.ckpt", "exists": true}, {"name": "b.ckpt", "exists": false}, )"
            R"({"name": "c.ckpt", "exists": true}, {"name": "a.ckpt", "exists": true}]})"
            "\n");
  FileListRequest asked;
  ASSERT_TRUE(asked.ParseFromString(files_server.service.calls().back().request));
  EXPECT_EQ(std::vector<std::string>(asked.files().begin(), asked.files().end()),
            (std::vector<std::string>{"c.ckpt", "b.ckpt", "a.ckpt"}));

  standin::Script partial;  // answers for a.ckpt only
  partial.files_exist_reply.emplace();
  partial.files_exist_reply->add_files("a.ckpt");
  partial.files_exist_reply->add_existences(true);
  files_server.service.set_script(partial);
  EXPECT_EQ(run({{"op", "files"}, {"names", {"a.ckpt", "b.ckpt"}}}, &files_server).out,
            failure_line("Files check failed: the server did not answer for \"b.ckpt\"", "INTERNAL", "names"));
  // "check_files" blames the server alike, not a missing file, with the
  // field of the setting that names it.
  EXPECT_EQ(
      run({{"op", "generate"}, {"check_files", true}, {"config", {{"model", "a.ckpt"}, {"refiner_model", "b.ckpt"}}}},
          &files_server)
          .out,
      failure_line("Files check failed: the server did not answer for \"b.ckpt\"", "INTERNAL", "config.refiner_model"));

  struct Case {
    json names;
    std::string error, field;
  } bad[] = {
      {nullptr, R"("names" must be an array of 1 to 1000 file names, got null)", "names"},
      {json::array(), R"("names" must be an array of 1 to 1000 file names, got [])", "names"},
      {"a.ckpt", R"("names" must be an array of 1 to 1000 file names, got "a.ckpt")", "names"},
      {json(std::vector<std::string>(1001, "a")), R"("names" must be an array of 1 to 1000)", "names"},
      {{"a.ckpt", ""}, R"("names[1]" must be a non-empty text without U+0000, got "")", "names[1]"},
      {{std::string("a\0b", 3)}, R"("names[0]" must be a non-empty text without U+0000)", "names[0]"},
  };
  const std::size_t calls = files_server.service.calls().size();
  for (const Case& c : bad) {
    json answer = json::parse(run({{"op", "files"}, {"names", c.names}}, &files_server).out);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error)) << answer.dump();
    EXPECT_EQ(answer["field"], c.field);
  }
  EXPECT_EQ(files_server.service.calls().size(), calls);
  // Protocol 1 knows no such op.
  EXPECT_EQ(run({{"protocol", 1}, {"op", "files"}, {"names", {"a.ckpt"}}}, &files_server).out,
            failure_line("Unknown op 'files' (expected test/models/generate)"));
}

TEST_F(ServerConnections, CheckFilesNamesTheMissingOnesAndGeneratesNothing) {
  json config = {{"model", "x.ckpt"},
                 {"refiner_model", "m.ckpt"},
                 {"face_restoration", "y.ckpt"},
                 {"upscaler", "u.ckpt"},
                 {"loras", {{{"file", "x.ckpt"}}, {{"file", "lora.ckpt"}}}}};
  RunResult result = run({{"op", "generate"},
                          {"shared_secret", kSecret},
                          {"check_files", true},
                          {"config", config},
                          {"output_path", out_path()}});
  EXPECT_EQ(result.out,
            failure_line(R"(Not on the server: "x.ckpt", "y.ckpt", "u.ckpt")", "missing_files", "config.model"));
  EXPECT_EQ(server_.service.calls().back().method, "FilesExist");
  EXPECT_FALSE(fs::exists(out_path()));
  EXPECT_EQ(run({{"op", "generate"}, {"check_files", "yes"}}).out,
            failure_line(R"("check_files" must be true or false-y, got "yes")", "invalid_request", "check_files"));
}

TEST_F(ServerConnections, ModelsUnfiltered) {
  RunningStandin models_server(testing_support::test_pki().localhost, [] {
    standin::Script script;
    script.files = {"segmind_vega.ckpt", "sd_xl_vae_f16.ckpt", "photographic_xl.ckpt", "emotion_anime_xl.ckpt"};
    return script;
  }());
  const std::string server = "127.0.0.1:" + std::to_string(models_server.port());
  EXPECT_EQ(run({{"op", "models"}, {"filter", false}}, &models_server).out,
            R"({"success": true, "models": ["segmind_vega.ckpt", "sd_xl_vae_f16.ckpt", "photographic_xl.ckpt", )"
            R"("emotion_anime_xl.ckpt"], "server": ")" +
                server + R"(", "address": ")" + server + "\"}\n");
  json filtered = json::parse(run({{"op", "models"}, {"filter", true}}, &models_server).out);
  EXPECT_LT(filtered["models"].size(), 4u);
  EXPECT_EQ(json::parse(run({{"op", "models"}}, &models_server).out), filtered);
  // "filter" takes false-y values as the other flags do.
  for (json off : {json(0), json(""), json::array(), json::object()}) {
    EXPECT_EQ(json::parse(run({{"op", "models"}, {"filter", off}}, &models_server).out)["models"].size(), 4u) << off;
  }
  EXPECT_EQ(run({{"op", "models"}, {"filter", "no"}}, &models_server).out,
            failure_line(R"("filter" must be true or false-y, got "no")", "invalid_request", "filter"));
}

// A list whose first entry refuses connections: every call goes to the live
// server, which the answer names; "test" probes each entry.
TEST_F(ServerConnections, AHostListPassesOverADeadServer) {
  RunningStandin live;
  const std::string dead = "127.0.0.1:" + std::to_string(testing_support::unused_port());
  const std::string alive = "127.0.0.1:" + std::to_string(live.port());
  const json hosts = {dead, alive};

  for (int i = 0; i < 3; ++i) {
    RunResult models = run({{"op", "models"}, {"host", hosts}}, &live);
    EXPECT_EQ(json::parse(models.out)["servers"][1]["address"], alive) << models.out;
  }
  RunResult generated = run({{"op", "generate"}, {"host", hosts}, {"output_path", out_path()}}, &live);
  EXPECT_EQ(json::parse(generated.out)["server"], alive) << generated.out;

  RunResult probed = run({{"op", "test"}, {"host", hosts}}, &live);
  json answer = json::parse(probed.out);
  EXPECT_EQ(answer["success"], true) << probed.out;
  ASSERT_EQ(answer["servers"].size(), 2u);
  EXPECT_EQ(answer["servers"][0]["server"], dead);
  EXPECT_EQ(answer["servers"][0]["success"], false);
  EXPECT_NE(answer["servers"][0]["error"].get<std::string>().find("UNAVAILABLE"), std::string::npos);
  EXPECT_EQ(answer["servers"][1], json({{"server", alive}, {"address", alive}, {"success", true}}));

  RunResult none = run({{"op", "test"}, {"host", {dead}}}, &live);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(json::parse(none.out)["error"], "gRPC connect/test failed: no server answered");
}

}  // namespace server_connections_test
