// Protocol 2 over several servers that hold different files, in process
// against stand-ins: how answers name a server (the entry as the request
// wrote it, and the address the call went to), discovery per server, and
// jobs sent where their files are.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/front_end_runs.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "tempera/each_server.h"
#include "tempera/tempera_client.h"

namespace server_routing_test {
namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunningStandin;
using testing_support::RunResult;

standin::Script holding(std::vector<std::string> files) {
  standin::Script script;
  script.files = std::move(files);
  return script;
}

class ServerRouting : public testing::Test {
 protected:
  ServerRouting() { fs::create_directories(dir_ / "tmp"); }

  // The protocol-2 request, addressed to the fixture's first stand-in unless
  // it names its own "host".
  json run(json request) const {
    RunResult result =
        testing_support::run_front_end_on(testing_support::protocol_2_line(std::move(request), one_.port()), setup_);
    return json::parse(result.out);
  }

  static std::string at(const RunningStandin& server) { return "127.0.0.1:" + std::to_string(server.port()); }
  static std::string by_name(const RunningStandin& server) { return "localhost:" + std::to_string(server.port()); }
  std::string out_path() const { return (dir_ / "out.png").string(); }

  testing_support::TempDir dir_;
  RunningStandin one_{testing_support::test_pki().localhost, holding({"base.ckpt", "only_one.ckpt"})};
  RunningStandin two_{testing_support::test_pki().localhost, holding({"base.ckpt", "only_two.ckpt"})};
  tp::FrontEndSetup setup_ = testing_support::trusting_setup((dir_ / "tmp").string());
};

// "server" is the entry as the request wrote it, its port added; "address"
// is where the call went: for one host, for a list, and in "test"'s entries.
TEST_F(ServerRouting, AnswersNameTheEntryAndTheAddress) {
  const std::string port = std::to_string(one_.port());
  const std::string entry = by_name(one_), address = at(one_);
  struct Case {
    json request;
  };
  const std::vector<Case> cases = {
      {{{"op", "models"}, {"host", "localhost"}, {"port", one_.port()}}},
      {{{"op", "generate"}, {"host", "localhost"}, {"port", one_.port()}, {"output_path", out_path()}}},
      {{{"op", "generate"}, {"host", {"localhost:" + port}}, {"output_path", out_path()}}},
  };
  for (const Case& c : cases) {
    json answer = run(c.request);
    EXPECT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["server"], entry) << answer.dump();
    EXPECT_EQ(answer["address"], address) << answer.dump();
  }
  const std::string dead = "127.0.0.1:" + std::to_string(testing_support::unused_port());
  json probed = run({{"op", "test"}, {"host", {"localhost:" + port, dead}}});
  EXPECT_EQ(probed["servers"][0], json({{"server", entry}, {"address", address}, {"success", true}}));
  EXPECT_EQ(probed["servers"][1]["server"], dead);
  EXPECT_FALSE(probed["servers"][1].contains("address"));
}

// "models" and "files" over a list ask every server and answer for each; a
// server that is down is reported, not fatal, while another answered.
TEST_F(ServerRouting, DiscoveryAnswersPerServer) {
  const std::string dead = "127.0.0.1:" + std::to_string(testing_support::unused_port());
  const json hosts = {at(one_), dead, at(two_)};

  json models = run({{"op", "models"}, {"host", hosts}, {"filter", false}});
  EXPECT_EQ(models["models"], json({"base.ckpt", "only_one.ckpt", "only_two.ckpt"})) << models.dump();
  ASSERT_EQ(models["servers"].size(), 3u) << models.dump();
  EXPECT_EQ(models["servers"][0], json({{"server", at(one_)},
                                        {"address", at(one_)},
                                        {"success", true},
                                        {"models", {"base.ckpt", "only_one.ckpt"}}}));
  EXPECT_EQ(models["servers"][1]["server"], dead);
  EXPECT_EQ(models["servers"][1]["success"], false);
  EXPECT_EQ(models["servers"][1]["code"], "UNAVAILABLE");
  EXPECT_EQ(models["servers"][2]["models"], json({"base.ckpt", "only_two.ckpt"}));
  EXPECT_FALSE(models.contains("server"));

  json files = run({{"op", "files"}, {"host", hosts}, {"names", {"only_two.ckpt", "base.ckpt", "nowhere.ckpt"}}});
  EXPECT_EQ(files["files"], json({{{"name", "only_two.ckpt"}, {"exists", true}, {"on", {at(two_)}}},
                                  {{"name", "base.ckpt"}, {"exists", true}, {"on", {at(one_), at(two_)}}},
                                  {{"name", "nowhere.ckpt"}, {"exists", false}, {"on", json::array()}}}))
      << files.dump();
  EXPECT_EQ(files["servers"][0], json({{"server", at(one_)}, {"address", at(one_)}, {"success", true}}));
  EXPECT_EQ(files["servers"][1]["code"], "UNAVAILABLE");

  // No server answered: the op fails as "test" does, with each server's failure.
  struct Case {
    json request;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{{{"op", "models"}}, "Model list failed: no server answered"},
                         {{{"op", "files"}, {"names", {"a.ckpt"}}}, "Files check failed: no server answered"}}) {
    json request = c.request;
    request["host"] = {dead};
    json answer = run(request);
    EXPECT_EQ(answer["error"], c.error) << answer.dump();
    EXPECT_EQ(answer["code"], "UNAVAILABLE");
    EXPECT_EQ(answer["field"], "host");
    EXPECT_EQ(answer["servers"][0]["server"], dead);
  }
}

// "generate" with "check_files" over a list goes to a server that holds every
// file it names; when none does, it fails naming what each server lacks.
TEST_F(ServerRouting, CheckFilesSendsTheJobWhereItsFilesAre) {
  const std::string dead = "127.0.0.1:" + std::to_string(testing_support::unused_port());
  for (int run_index = 0; run_index < 20; ++run_index) {
    json answer = run({{"op", "generate"},
                       {"host", {at(two_), dead, at(one_)}},
                       {"check_files", true},
                       {"config", {{"model", "only_one.ckpt"}, {"upscaler", "base.ckpt"}}},
                       {"output_path", out_path()}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["server"], at(one_));
    EXPECT_EQ(answer["address"], at(one_));
  }
  EXPECT_EQ(two_.service.calls().back().method, "FilesExist");

  // Both hold the model: the job goes to either.
  json either = run({{"op", "generate"},
                     {"host", {at(one_), at(two_)}},
                     {"check_files", true},
                     {"config", {{"model", "base.ckpt"}}},
                     {"output_path", out_path()}});
  EXPECT_EQ(either["success"], true) << either.dump();

  const std::size_t generations = one_.service.calls().size() + two_.service.calls().size();
  json none =
      run({{"op", "generate"},
           {"host", {at(one_), at(two_), dead}},
           {"check_files", true},
           {"config", {{"model", "base.ckpt"}, {"upscaler", "only_two.ckpt"}, {"loras", {{{"file", "x.ckpt"}}}}}},
           {"output_path", (dir_ / "none.png").string()}});
  const std::string error = none["error"];
  const std::string lacks = "Not on any server: " + at(one_) + R"( lacks "only_two.ckpt", "x.ckpt"; )" + at(two_) +
                            R"( lacks "x.ckpt"; )" + dead + " did not answer: ";
  EXPECT_TRUE(error.starts_with(lacks)) << error;
  EXPECT_EQ(none["code"], "missing_files");
  EXPECT_EQ(none["field"], "config.upscaler");
  // Each server was asked once, and none generated.
  EXPECT_EQ(one_.service.calls().size() + two_.service.calls().size(), generations + 2);
  EXPECT_EQ(one_.service.calls().back().method, "FilesExist");
  EXPECT_FALSE(fs::exists(dir_ / "none.png"));

  // No server answered the question.
  json unanswered = run({{"op", "generate"},
                         {"host", {dead}},
                         {"check_files", true},
                         {"config", {{"model", "base.ckpt"}}},
                         {"output_path", (dir_ / "never.png").string()}});
  EXPECT_EQ(unanswered["error"], "Files check failed: no server answered") << unanswered.dump();
  EXPECT_EQ(unanswered["code"], "UNAVAILABLE");
  EXPECT_FALSE(fs::exists(dir_ / "never.png"));
}

// The library offers the same to C++ callers: each server's answer, the
// route by files, and the entry and address of a call.
TEST_F(ServerRouting, TheLibraryAnswersPerServerAndRoutes) {
  const tempera::ConnectionOptions options{.trust_file = testing_support::test_pki().ca_file};
  const int dead_port = testing_support::unused_port();
  const std::vector<tempera::ServerAddress> servers = {
      {"127.0.0.1", one_.port()}, {"127.0.0.1", dead_port}, {"127.0.0.1", two_.port()}};

  std::vector<std::vector<std::string>> lists(servers.size());
  std::vector<tempera::ServerAnswer> answers = tempera::ask_each_server(
      servers, options, [&](std::size_t i, tempera::TemperaClient& client) { lists[i] = client.list_models(false); });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].server, at(one_));
  EXPECT_EQ(answers[0].address, at(one_));
  EXPECT_TRUE(answers[0].answered());
  EXPECT_EQ(lists[0], (std::vector<std::string>{"base.ckpt", "only_one.ckpt"}));
  EXPECT_FALSE(answers[1].answered());
  EXPECT_TRUE(answers[1].address.empty());
  EXPECT_EQ(lists[2], (std::vector<std::string>{"base.ckpt", "only_two.ckpt"}));

  for (int i = 0; i < 5; ++i) {
    tempera::FileRoute route = tempera::route_by_files(servers, options, {"only_two.ckpt", "base.ckpt"});
    EXPECT_EQ(route.chosen, 2u);
    EXPECT_EQ(route.lacking[0], std::vector<std::string>{"only_two.ckpt"});
    EXPECT_FALSE(route.answers[1].answered());
  }
  EXPECT_FALSE(tempera::route_by_files(servers, options, {"only_one.ckpt", "only_two.ckpt"}).chosen);

  tempera::TemperaClient client({{"localhost", one_.port()}, {"127.0.0.1", dead_port}}, options);
  client.echo();
  EXPECT_EQ(client.last_entry(), by_name(one_));
  EXPECT_EQ(client.last_server(), at(one_));
}

}  // namespace server_routing_test
