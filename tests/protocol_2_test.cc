// Protocol 2 in process against the stand-in server, rule by rule: the
// switch, strict names, the deadline, progress events, every image saved,
// the self-description, and a stop request (what a signal makes) in both
// protocols.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "config_generated.h"
#include "images/staged_images.h"
#include "ops/op_table.h"
#include "settings/settings_description.h"
#include "support/directory_names.h"
#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/pictures.h"
#include "support/received_requests.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/image_codec.h"
#include "tempera/image_recipe.h"
#include "tempera_internal/file_io.h"

namespace protocol_2_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::RunningStandin;
using testing_support::RunResult;
using namespace std::chrono_literals;

using testing_support::encoded_picture;
using testing_support::failure_line;
using testing_support::images_message;
using testing_support::kBound;
using testing_support::lines_of;
using testing_support::names_in;
using testing_support::signpost_message;

class Protocol2Test : public testing::Test {
 protected:
  // tmp() must exist before any run, because temporary outputs are made there.
  Protocol2Test() { fs::create_directories(tmp()); }

  fs::path tmp() const { return dir_ / "tmp"; }

  // The request at the stand-in, speaking protocol 2 unless it says otherwise.
  std::string line(json request) const { return testing_support::protocol_2_line(std::move(request), server_.port()); }

  // A null setup means the fixture's setup_. Tests pass their own copy when they need to attach an
  // Interruption.
  RunResult run(json request, const tp::FrontEndSetup* setup = nullptr) const {
    return testing_support::run_front_end_on(line(std::move(request)), setup ? *setup : setup_);
  }

  std::size_t generate_calls() const { return testing_support::generate_requests(server_).size(); }

  testing_support::TempDir dir_;
  RunningStandin server_;
  // Members are initialised in declaration order, so dir_ exists when this initialiser calls
  // tmp().
  tp::FrontEndSetup setup_ = testing_support::trusting_setup(tmp());
};

// Protocol 2 is chosen only by the number 2 (2 or 2.0). Absent, null, false, 0, an empty string, 1
// and 1.0 all select protocol 1, which ignores the stray "promt" and lists three ops. Any other
// value, including the string "2" and true, is echoed as JSON in an unsupported-protocol error. A
// long string is cut to 100 characters plus an ellipsis.
TEST_F(Protocol2Test, TheSwitch) {
  const std::string v1 = failure_line("Unknown op 'nope' (expected test/models/generate)");
  const std::string v2 =
      failure_line("Unknown op 'nope' (expected test/models/generate/describe/files/recipe)", "invalid_request", "op");
  auto unsupported = [](const std::string& shown) {
    // The protocol is unknown, so the answer is protocol 1's.
    return failure_line("Unsupported protocol: " + shown + " (this program speaks 1 and 2)");
  };
  struct Case {
    std::string request, out;
  } cases[] = {
      {R"({"op": "nope", "promt": 1})", v1},
      {R"({"op": "nope", "protocol": null, "promt": 1})", v1},
      {R"({"op": "nope", "protocol": false})", v1},
      {R"({"op": "nope", "protocol": 0})", v1},
      {R"({"op": "nope", "protocol": ""})", v1},
      {R"({"op": "nope", "protocol": 1, "promt": 1})", v1},
      {R"({"op": "nope", "protocol": 1.0})", v1},
      {R"({"op": "nope", "protocol": 2})", v2},
      {R"({"op": "nope", "protocol": 2.0})", v2},
      {R"({"op": "nope", "protocol": 3})", unsupported("3")},
      {R"({"op": "nope", "protocol": -2})", unsupported("-2")},
      {R"({"op": "nope", "protocol": 2.5})", unsupported("2.5")},
      {R"({"op": "nope", "protocol": "2"})", unsupported("\"2\"")},
      {R"({"op": "nope", "protocol": true})", unsupported("true")},
      {R"({"op": "nope", "protocol": [2]})", unsupported("[2]")},
      {R"({"op": 5, "protocol": 3})", unsupported("3")},  // before the op is looked at
      {R"({"op": "nope", "protocol": ")" + std::string(150, 'x') + "\"}",
       unsupported("\"" + std::string(100, 'x') + "\"\u2026")},
  };
  // Raw request text is fed in, not line(), so the protocol member is exactly what each case
  // holds.
  for (const auto& c : cases) {
    RunResult result = testing_support::run_front_end_on(c.request + "\n", setup_);
    EXPECT_EQ(result.out, c.out) << c.request;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

// Every request points at a TcpTrap port, so a zero connection count shows that the refusal came
// before any network attempt. Several unknown names appear in the json object's sorted key order
// ("Port", "time_out", "zzz"), and field names the first of them. A name with no near match gets
// no suggestion.
TEST_F(Protocol2Test, UnknownRequestMembersAreRefusedBeforeAnyTraffic) {
  testing_support::TcpTrap trap;
  struct Case {
    json request;
    std::string error;
    std::string field;  // the first name
  } cases[] = {
      {{{"op", "test"}, {"promt", "a fox"}}, R"(Unknown request member "promt" (did you mean "prompt"?))", "promt"},
      {{{"op", "test"}, {"Port", 1}, {"zzz", 1}, {"time_out", 5}},
       R"(Unknown request members "Port" (did you mean "port"?), "time_out" (did you mean "timeout"?), "zzz")",
       "Port"},
      {{{"op", "generate"}, {"outputpath", "x.png"}},
       R"(Unknown request member "outputpath" (did you mean "output_path"?))",
       "outputpath"},
  };
  // c is taken by copy so that protocol, host and port can be added for each run.
  for (auto c : cases) {
    c.request["protocol"] = 2;
    c.request["host"] = "127.0.0.1";
    c.request["port"] = trap.port();
    RunResult result = testing_support::run_front_end_on(c.request.dump(), setup_);
    EXPECT_EQ(result.out, failure_line(c.error, "invalid_request", c.field));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(trap.connections(), 0);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// Unknown config keys are refused with a suggestion; a nested key is named by its index path. An
// unknown sampler name fails later, in conversion, so its line also goes to standard error through
// the generic handler.
TEST_F(Protocol2Test, ConfigKeysAndNamesAreStrict) {
  struct Case {
    json config;
    std::string error;
    bool generic;  // a conversion failure, with the generic handler's line
  } cases[] = {
      {{{"step", 3}}, R"(Unknown config key "step" (did you mean "steps"?))", false},
      {{{"loras", {{{"file", "l.ckpt"}, {"wieght", 1}}}}},
       R"(Unknown config key "loras[0].wieght" (did you mean "loras[0].weight"?))",
       false},
      {{{"sampler", "euler ancestral"}},
       "config \"sampler\": unknown sampler name \"euler ancestral\" (nearest: ",
       true},
  };
  for (const auto& c : cases) {
    RunResult result = run({{"op", "generate"}, {"config", c.config}});
    ASSERT_EQ(lines_of(result.out).size(), 1u) << result.out;
    json response = json::parse(result.out);
    EXPECT_TRUE(response["error"].get<std::string>().starts_with(c.error)) << response;
    EXPECT_EQ(result.err, c.generic ? "tp_grpc_client error: " + response["error"].get<std::string>() + "\n" : "");
    EXPECT_EQ(result.status, 1);
  }
  // None of the refused requests sent a generate call.
  EXPECT_EQ(generate_calls(), 0u);
  EXPECT_TRUE(fs::is_empty(tmp()));  // refused before the output file is made

  // Protocol 1 ignores what it does not know.
  RunResult lenient = run({{"protocol", 1}, {"op", "generate"}, {"config", cases[0].config}});
  EXPECT_EQ(json::parse(lenient.out)["success"], true) << lenient.out;
}

// Batch size, a frame count given as the string "5", and two LoRA entries reach the FlatBuffer
// configuration the server receives. The second LoRA gives only a file and takes the default
// weight 1.0. The mode "BASE" becomes LoRAMode_Base.
TEST_F(Protocol2Test, SettingsOnlyProtocol2ReadsReachTheServer) {
  RunResult result =
      run({{"op", "generate"},
           {"output_path", (dir_ / "b.png").string()},
           {"config",
            {{"start_width", 1},
             {"start_height", 1},
             {"batch_size", 2},
             {"num_frames", "5"},
             {"loras", {{{"file", "l.ckpt"}, {"weight", 0.5}, {"mode", "BASE"}}, {{"file", "m.ckpt"}}}}}}});
  ASSERT_EQ(json::parse(result.out)["success"], true) << result.out << result.err;
  ImageGenerationRequest request;
  // The last recorded call is this run's generate request; its configuration bytes are read in
  // place as a FlatBuffer.
  request.ParseFromString(server_.service.calls().back().request);
  const auto* config = GetGenerationConfiguration(request.configuration().data());
  EXPECT_EQ(config->batch_size(), 2u);
  EXPECT_EQ(config->num_frames(), 5u);
  ASSERT_EQ(config->loras()->size(), 2u);
  EXPECT_EQ(config->loras()->Get(0)->file()->str(), "l.ckpt");
  EXPECT_EQ(config->loras()->Get(0)->weight(), 0.5f);
  EXPECT_EQ(config->loras()->Get(0)->mode(), LoRAMode_Base);
  EXPECT_EQ(config->loras()->Get(1)->weight(), 1.0f);
  // A batch size of 2 yields two entries in outputs.
  EXPECT_EQ(json::parse(result.out)["outputs"].size(), 2u);  // the batch's two images
}

// Negative, over-range and non-number timeouts are refused, with the raw JSON text echoed in the
// error, and the trap sees no connection. 0, null, false, an empty string and 0.0 all mean no
// timeout. 86400 is accepted as the inclusive upper bound.
TEST_F(Protocol2Test, TimeoutValues) {
  testing_support::TcpTrap trap;
  for (std::string value : {"-1", "\"5\"", "86400.5", "true", "[1]"}) {
    std::string request =
        R"({"protocol": 2, "op": "test", "port": )" + std::to_string(trap.port()) + R"(, "timeout": )" + value + "}";
    RunResult result = testing_support::run_front_end_on(request, setup_);
    EXPECT_EQ(result.out, failure_line("\"timeout\" must be a number of seconds from 0 to 86400, got " + value,
                                       "invalid_request", "timeout"))
        << value;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(trap.connections(), 0);
  for (json none : {json(0), json(nullptr), json(false), json(""), json(0.0)}) {
    EXPECT_EQ(run({{"op", "test"}, {"timeout", none}}).out, "{\"success\": true}\n") << none;
  }
  EXPECT_EQ(run({{"op", "test"}, {"timeout", 86400}}).out, "{\"success\": true}\n");
}

TEST_F(Protocol2Test, TheDeadlineEndsEveryOpsRemoteWork) {
  server_.service.set_script({.echo_holds = true, .generate_holds = true});
  const std::string why = "StatusCode.DEADLINE_EXCEEDED: no answer within 0.2 s";
  struct Case {
    std::string op, error;
    bool generic;
  } cases[] = {
      {"test", "gRPC connect/test failed: " + why, false},
      {"models", "Model list failed: " + why, false},
      {"generate", why, true},
  };
  for (const auto& c : cases) {
    RunResult result = run({{"op", c.op}, {"timeout", 0.2}, {"output_path", (dir_ / "never.png").string()}});
    EXPECT_EQ(result.out, failure_line(c.error, "DEADLINE_EXCEEDED"));  // no library line in protocol 2
    EXPECT_EQ(result.err, c.generic ? "tp_grpc_client error: " + c.error + "\n" : "");
    EXPECT_EQ(result.status, 1);
  }
  // Each call that reached the server took its deadline there (rounded up to
  // whole milliseconds on the way); whether the client's cancellation or the
  // server's own timer then ended it first is a race. On a loaded machine a
  // call may still be connecting when its deadline passes and never arrive.
  ASSERT_TRUE(server_.service.wait_for_held_call_ends(server_.service.calls().size(), kBound));
  for (const standin::HeldCallEnd& end : server_.service.held_call_ends()) {
    ASSERT_TRUE(end.time_left.has_value());
    EXPECT_LE(*end.time_left, 210ms);
  }
  // The deadline left no output file behind.
  EXPECT_FALSE(fs::exists(dir_ / "never.png"));
}

TEST_F(Protocol2Test, ProgressEventsAndEveryImage) {
  const std::string a = encoded_picture(2, 3, tempera::ImageFormat::kPng);
  const std::string b = encoded_picture(4, 5, tempera::ImageFormat::kJpeg);
  const std::string c = encoded_picture(1, 1, tempera::ImageFormat::kPng);
  server_.service.set_script({.generate_replies = std::vector{
                                  signpost_message([](auto& s) { s.mutable_textencoded(); }),
                                  testing_support::sampling_message(1),
                                  images_message({a}, [](auto& s) { s.mutable_sampling()->set_step(2); }),
                                  images_message({b, "", c}, [](auto& s) { s.mutable_imagedecoded(); }),
                              }});
  const fs::path out = dir_ / "out.png";
  // The size of a written file, as the decimal text that appears in the response line.
  auto file_size = [](const fs::path& path) { return std::to_string(fs::file_size(path)); };
  auto output = [&](const fs::path& path, const char* size_and_format) {
    return "{\"path\": \"" + path.string() + "\", " + size_and_format + ", \"file_size\": " + file_size(path) + "}";
  };

  RunResult result = run({{"op", "generate"}, {"progress", true}, {"output_path", out.string()}});
  std::vector<std::string> lines = lines_of(result.out);
  // Seven event lines (four progress events and three image events) followed by the response line.
  ASSERT_EQ(lines.size(), 8u) << result.out << result.err;
  // Images are made beside the stream: their events come in the order they
  // are ready, among the progress events, which keep theirs.
  std::vector<std::string> progress;
  // Images are keyed by index, because image events may fall anywhere among the progress events.
  std::map<std::int64_t, std::string> images;
  for (std::size_t i = 0; i < 7; ++i) {
    json event = json::parse(lines[i]);
    // Before comparing, the path is checked as a staged name and then erased, since it varies from
    // run to run.
    if (event["event"] == "image") {
      // The path is a name of the staged file, gone once the run answers.
      EXPECT_TRUE(event["path"].get<std::string>().starts_with((dir_ / ".tpview_").string())) << lines[i];
      EXPECT_FALSE(fs::exists(event["path"].get<std::string>()));
      event.erase("path");
      images[event["index"].get<std::int64_t>()] = event.dump();
    } else {
      progress.push_back(lines[i]);
    }
  }
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"({"event": "progress", "stage": "textEncoded"})",
                          R"({"event": "progress", "stage": "sampling", "step": 1, "steps": 20})",
                          R"({"event": "progress", "stage": "sampling", "step": 2, "steps": 20})",
                          R"({"event": "progress", "stage": "imageDecoded"})",
                      }));
  // The expected text is parsed and dumped again, so its key order matches the dump of each
  // received event.
  auto image_event = [&](int index, const fs::path& path, const char* size_and_format) {
    return json::parse("{\"event\": \"image\", \"index\": " + std::to_string(index) + ", " + size_and_format +
                       ", \"file_size\": " + file_size(path) + "}")
        .dump();
  };
  EXPECT_EQ(images, (std::map<std::int64_t, std::string>{
                        {0, image_event(0, out, R"("width": 2, "height": 3, "format": "png")")},
                        {1, image_event(1, dir_ / "out_1.png", R"("width": 4, "height": 5, "format": "png")")},
                        {2, image_event(2, dir_ / "out_2.png", R"("width": 1, "height": 1, "format": "png")")},
                    }));
  // Elapsed time varies, so only the text before and after it is compared. After it come the first
  // file's size, the seed, server and address, and outputs, which lists each file with its size
  // and format.
  EXPECT_TRUE(lines[7].starts_with("{\"success\": true, \"output_path\": \"" + out.string() + "\", \"elapsed\": "))
      << lines[7];
  EXPECT_TRUE(lines[7].ends_with(
      ", \"file_size\": " + file_size(out) + ", \"seed\": 0, \"server\": \"127.0.0.1:" +
      std::to_string(server_.port()) + "\", \"address\": \"127.0.0.1:" + std::to_string(server_.port()) +
      "\", \"outputs\": [" + output(out, R"("width": 2, "height": 3, "format": "png")") + ", " +
      output(dir_ / "out_1.png", R"("width": 4, "height": 5, "format": "png")") + ", " +
      output(dir_ / "out_2.png", R"("width": 1, "height": 1, "format": "png")") + "]}"))
      << lines[7];
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The PNG a is saved byte for byte, with no re-encoding.
  EXPECT_EQ(tempera::read_file(out), a);  // already PNG: as sent
  // b was sent as JPEG and converted, because out_1.png asks for PNG.
  EXPECT_EQ(tempera::sniff_image_format(tempera::read_file(dir_ / "out_1.png")), tempera::ImageFormat::kPng);
  EXPECT_EQ(tempera::read_file(dir_ / "out_2.png"), c);

  // Without "progress", the response line alone.
  RunResult quiet = run({{"op", "generate"}, {"progress", false}, {"output_path", out.string()}});
  ASSERT_EQ(lines_of(quiet.out).size(), 1u) << quiet.out;
  // Without events, the outputs list still names all three images.
  EXPECT_EQ(json::parse(quiet.out)["outputs"].size(), 3u);

  // progress takes only true or a false-y value; a string, 1 and an array are each refused before
  // any call.
  for (std::string value : {"\"yes\"", "1", "[true]"}) {
    RunResult refused =
        testing_support::run_front_end_on(R"({"protocol": 2, "op": "generate", "progress": )" + value + "}", setup_);
    EXPECT_EQ(refused.out,
              failure_line("\"progress\" must be true or false-y, got " + value, "invalid_request", "progress"));
  }
  // Only the two successful runs reached the server.
  EXPECT_EQ(generate_calls(), 2u);
}

// Without output_path, each image of a batch of three gets its own tpgen_ file in tmp() with mode
// 0600, not a numbered name beside the first. A start width of 1 is 64 pixels. output_path repeats
// the first entry's path.
TEST_F(Protocol2Test, FurtherImagesOfATemporaryOutputGetFreshTemporaryFiles) {
  RunResult result =
      run({{"op", "generate"}, {"config", {{"start_width", 1}, {"start_height", 1}, {"batch_size", 3}}}});
  json response = json::parse(result.out);
  ASSERT_EQ(response["success"], true) << result.out << result.err;
  ASSERT_EQ(response["outputs"].size(), 3u);
  std::set<std::string> paths;
  for (const auto& output : response["outputs"]) {
    fs::path path = output["path"].get<std::string>();
    paths.insert(path.string());
    EXPECT_EQ(path.parent_path(), tmp());
    EXPECT_TRUE(path.filename().string().starts_with("tpgen_")) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(output["width"], 64);
    EXPECT_EQ(output["format"], "png");
  }
  // The three paths are distinct.
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(response["output_path"], response["outputs"][0]["path"]);
  EXPECT_EQ(names_in(tmp()).size(), 3u);
}

// The second image replaces an existing clip_1 while keeping its mode 0640. The table then shows
// the rule of numbered_output_path: the index goes before the last extension of the file name
// only. Dots in directory names are ignored, a hidden file's leading dot is not an extension, and
// a name without an extension takes the suffix at the end.
TEST_F(Protocol2Test, NumberedNamesReplaceOldFilesAsTheFirstDoes) {
  testing_support::write_text_file(dir_ / "clip_1", "old");
  ASSERT_EQ(chmod((dir_ / "clip_1").c_str(), 0640), 0);
  RunResult result = run({{"op", "generate"},
                          {"output_path", (dir_ / "clip").string()},
                          {"config", {{"start_width", 1}, {"start_height", 1}, {"batch_size", 2}}}});
  ASSERT_EQ(json::parse(result.out)["success"], true) << result.out << result.err;
  EXPECT_EQ(tempera::sniff_image_format(tempera::read_file(dir_ / "clip_1")), tempera::ImageFormat::kPng);
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "clip_1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  struct Case {
    std::string path;
    std::size_t index;
    std::string numbered;
  } names[] = {
      {"out.png", 1, "out_1.png"},         {"out", 1, "out_1"},           {"a/b.c/out", 2, "a/b.c/out_2"},
      {"./o.jpg", 12, "./o_12.jpg"},       {"x.tar.gz", 1, "x.tar_1.gz"}, {"d/.hidden", 1, "d/.hidden_1"},
      {"/abs/p.webp", 3, "/abs/p_3.webp"},
  };
  for (const auto& c : names) EXPECT_EQ(tp::numbered_output_path(c.path, c.index), c.numbered) << c.path;
}

// With tensor replies, each image is encoded in the format its output name asks for, here WebP.
// Start sizes of 1 by 2 give 64 by 128 pixels, and file_size matches the bytes on disk. The second
// file is t_1.webp.
TEST_F(Protocol2Test, TensorImagesTakeTheFormatTheirNamesAsk) {
  server_.service.set_script({.reply_format = standin::ReplyFormat::kTensor});
  RunResult result = run({{"op", "generate"},
                          {"output_path", (dir_ / "t.webp").string()},
                          {"config", {{"start_width", 1}, {"start_height", 2}, {"batch_size", 2}}}});
  json response = json::parse(result.out);
  ASSERT_EQ(response["success"], true) << result.out << result.err;
  for (const auto& output : response["outputs"]) {
    EXPECT_EQ(output["format"], "webp");
    EXPECT_EQ(output["width"], 64);
    EXPECT_EQ(output["height"], 128);
    std::string bytes = tempera::read_file(output["path"].get<std::string>());
    EXPECT_EQ(tempera::sniff_image_format(bytes), tempera::ImageFormat::kWebp);
    EXPECT_EQ(output["file_size"], bytes.size());
  }
  EXPECT_EQ(response["outputs"][1]["path"], (dir_ / "t_1.webp").string());
}

// Each case fails once replies arrive: a stream error, an unreadable first or second image, an
// undecodable tensor, or no images at all. Whether the run writes into existing files or into
// temporary ones, out.png and out_1.png keep their old contents, no new names appear, and tmp()
// stays empty.
TEST_F(Protocol2Test, AFailedRunLeavesNoPartialResult) {
  const std::string good = encoded_picture(2, 2, tempera::ImageFormat::kPng);
  testing_support::write_text_file(dir_ / "out.png", "old");
  testing_support::write_text_file(dir_ / "out_1.png", "old 1");
  struct Case {
    std::vector<std::string> images;
    grpc::Status status;
    std::string error;
    // Only the no-images case writes nothing to standard error.
    bool generic = true;  // with the generic handler's line
  } cases[] = {
      {{good, good},
       grpc::Status(grpc::StatusCode::INTERNAL, "sampler exploded"),
       "StatusCode.INTERNAL: sampler exploded"},
      {{"\x89PNG\r\n\x1a\nbytes", good}, grpc::Status::OK, "Broken image 0: its PNG header cannot be read"},
      {{good, "\xFF\xD8\xFF\xD9"}, grpc::Status::OK, "Broken image 1: its JPEG header cannot be read"},
      {{good, "not a tensor"}, grpc::Status::OK, ""},  // a tensor that cannot be decoded
      {{}, grpc::Status::OK, "Generation produced no images", false},
  };
  for (const auto& c : cases) {
    server_.service.set_script(
        {.generate_replies = std::vector{images_message(c.images)}, .generate_status = c.status});
    // Into old files, and into temporary files of its own, of which none
    // stays either.
    for (json request :
         {json{{"op", "generate"}, {"output_path", (dir_ / "out.png").string()}}, json{{"op", "generate"}}}) {
      SCOPED_TRACE(request.dump());
      RunResult result = run(request);
      ASSERT_EQ(lines_of(result.out).size(), 1u) << result.out;
      json response = json::parse(result.out);
      EXPECT_EQ(response["success"], false);
      // An empty expected error means the message is not compared; only the failure itself is
      // checked.
      if (!c.error.empty()) {
        EXPECT_EQ(response["error"], c.error);
      }
      EXPECT_EQ(result.err, c.generic ? "tp_grpc_client error: " + response["error"].get<std::string>() + "\n" : "");
      EXPECT_EQ(tempera::read_file(dir_ / "out.png"), "old");
      EXPECT_EQ(tempera::read_file(dir_ / "out_1.png"), "old 1");
      EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"out.png", "out_1.png", "tmp"}));
      EXPECT_TRUE(fs::is_empty(tmp()));
    }
  }
}

TEST_F(Protocol2Test, ABatchIsPutInPlaceWholeOrNotAtAll) {
  const std::string a = encoded_picture(1, 1, tempera::ImageFormat::kPng);
  const std::string b = encoded_picture(2, 1, tempera::ImageFormat::kPng);
  server_.service.set_script({.generate_replies = std::vector{images_message({a, b})}});
  struct Case {
    const char* name;
    std::function<void(const fs::path& out, const fs::path& out_1)> prepare;
    std::function<std::string(const fs::path& out, const fs::path& out_1)> error;
  } cases[] = {
      {"a directory at out_1.png", [](auto&, auto& out_1) { fs::create_directory(out_1); },
       [](auto&, auto& out_1) { return "cannot create '" + out_1.string() + "': Is a directory"; }},
      {"a FIFO that no process reads", [](auto&, auto& out_1) { ASSERT_EQ(mkfifo(out_1.c_str(), 0600), 0); },
       [](auto&, auto& out_1) { return "cannot write '" + out_1.string() + "': no process is reading the FIFO"; }},
      // Written in place after out.png was renamed over: the old one returns.
      {"a device that takes nothing", [](auto&, auto& out_1) { fs::create_symlink("/dev/full", out_1); },
       [](auto&, auto& out_1) { return "cannot write '" + out_1.string() + "': No space left on device"; }},
      {"two names of one file",
       [](auto& out, auto&) {
         // The link's target is relative, so it names out_1.png in the same directory, which does
         // not exist yet.
         fs::remove(out);
         fs::create_symlink("out_1.png", out);  // dangling
       },
       [](auto& out, auto& out_1) {
         return "\"" + out.string() + "\" and \"" + out_1.string() + "\" name the same file";
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh numbered directory, so no case sees the obstacles of another.
    const fs::path place = dir_ / std::to_string(++number);
    fs::create_directory(place);
    const fs::path out = place / "out.png";
    const fs::path out_1 = place / "out_1.png";
    testing_support::write_text_file(out, "old");
    c.prepare(out, out_1);
    // The names before the run; the run must leave exactly these.
    std::vector<std::string> names = names_in(place);

    RunResult result = run({{"op", "generate"}, {"output_path", out.string()}});
    EXPECT_EQ(result.out, failure_line(c.error(out, out_1), "output", "output_path"));
    EXPECT_EQ(result.err, "tp_grpc_client error: " + c.error(out, out_1) + "\n");
    EXPECT_EQ(result.status, 1);
    // A dangling out.png must not have caused out_1.png to be created through it.
    if (fs::is_symlink(out)) {
      EXPECT_FALSE(fs::exists(out_1));
    } else {
      EXPECT_EQ(tempera::read_file(out), "old");
    }
    EXPECT_EQ(names_in(place), names);
  }
}

// A watcher requests SIGTERM once out.png's inode changes, that is, once the first file is renamed
// into place. The run must still succeed with all 300 files holding the new image: after the first
// rename, the stop does not keep the rest of the batch from following.
TEST_F(Protocol2Test, OnceAFileIsInPlaceAStopLetsTheRestFollow) {
  constexpr std::size_t kImages = 300;
  const std::string image = encoded_picture(1, 1, tempera::ImageFormat::kPng);
  server_.service.set_script({.generate_replies = std::vector{images_message(std::vector(kImages, image))}});
  const fs::path out = dir_ / "out.png";
  // Index 0 is out.png itself; the others use the numbered names.
  auto path_of = [&](std::size_t index) { return index == 0 ? out : fs::path(tp::numbered_output_path(out, index)); };
  // Every name is filled beforehand, so only the replacement of out.png changes its inode.
  for (std::size_t i = 0; i < kImages; ++i) testing_support::write_text_file(path_of(i), "old");
  auto inode = [&] {
    struct stat info {};
    // A failed stat gives 0, which differs from the old inode and so also triggers the stop.
    return stat(out.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const ino_t old_inode = inode();

  // The stop is requested as soon as out.png is seen replaced.
  tp::Interruption interruption;
  tp::FrontEndSetup setup = setup_;
  setup.interruption = &interruption;
  std::thread watcher([&] {
    const auto bound = std::chrono::steady_clock::now() + kBound;
    while (inode() == old_inode && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(50us);
    interruption.request(SIGTERM);
  });
  RunResult result = run({{"op", "generate"}, {"output_path", out.string()}}, &setup);
  watcher.join();
  json response = json::parse(result.out);
  EXPECT_EQ(response["success"], true) << result.out;
  EXPECT_EQ(response["outputs"].size(), kImages);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  for (std::size_t i = 0; i < kImages; ++i) ASSERT_EQ(tempera::read_file(path_of(i)), image) << i;
  // The 300 outputs plus tmp: no staged name remains.
  EXPECT_EQ(names_in(dir_.path()).size(), kImages + 1);  // and tmp
}

TEST_F(Protocol2Test, WritesToAFifoNeverHang) {
  // Bytes that begin as a PNG image, more than a FIFO holds.
  const std::string big = testing_support::kPngHeader1x1 + std::string(1 << 20, 'x');
  server_.service.set_script({.generate_replies = std::vector{images_message({big})}});
  const fs::path fifo = dir_ / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, the write fails at once with this message. Protocol 2 adds code output and
  // field output_path; protocol 1 adds neither.
  const std::string no_reader = "cannot write '" + fifo.string() + "': no process is reading the FIFO";
  for (int protocol : {1, 2}) {
    RunResult result = run({{"protocol", protocol}, {"op", "generate"}, {"output_path", fifo.string()}});
    EXPECT_EQ(lines_of(result.out).back() + "\n",
              failure_line(no_reader, protocol == 2 ? "output" : "", protocol == 2 ? "output_path" : ""))
        << protocol;
  }

  // A reader that reads nothing: the write waits for the stop.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The pipe's capacity. Once that many bytes are queued, the writer must be blocked.
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    tp::Interruption interruption;
    tp::FrontEndSetup setup = setup_;
    setup.interruption = &interruption;
    std::thread stopper([&] {
      const auto bound = std::chrono::steady_clock::now() + kBound;
      int queued = 0;
      // Waits until the pipe is full, so the stop arrives while the write is blocked, or gives up
      // at kBound.
      while (ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(1ms);
      }
      interruption.request(SIGTERM);
    });
    RunResult result = run({{"protocol", protocol}, {"op", "generate"}, {"output_path", fifo.string()}}, &setup);
    stopper.join();
    EXPECT_EQ(lines_of(result.out).back() + "\n",
              failure_line("Cancelled by SIGTERM", protocol == 2 ? "interrupted" : ""));
    EXPECT_EQ(result.status, 1);
    // Drains the pipe so that the next protocol's run starts with an empty FIFO.
    char drain[65536];
    while (read(reader, drain, sizeof drain) > 0) {
    }
  }
  close(reader);
}

TEST_F(Protocol2Test, ASignalDuringTheCommitLetsAFifoTargetBeWrittenWhole) {
  // out.png is a file, out_1.png a FIFO whose reader is slow: the FIFO is
  // written after out.png is in place, and a signal then changes nothing.
  const std::string first = encoded_picture(2, 2, tempera::ImageFormat::kPng);
  // Over a megabyte after the header, so the second image cannot fit in the pipe at once.
  const std::string big = testing_support::kPngHeader1x1 + std::string(1 << 20, 'x');
  server_.service.set_script({.generate_replies = std::vector{images_message({first, big})}});
  const fs::path out = dir_ / "out.png";
  testing_support::write_text_file(out, "old");
  const fs::path fifo = dir_ / "out_1.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A non-blocking read end opened before the run, so the writer finds a reader and the open does
  // not wait.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);

  tp::Interruption interruption;
  tp::FrontEndSetup setup = setup_;
  setup.interruption = &interruption;
  std::string received;
  std::thread slow_reader([&] {
    const auto bound = std::chrono::steady_clock::now() + kBound;
    int queued = 0;
    while (ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(1ms);
    }
    interruption.request(SIGTERM);  // the FIFO is full: the commit is under way
    char buffer[65536];
    for (;;) {
      // Reads are non-blocking: -1 with no data means the writer is still open, so the thread
      // sleeps and tries again; 0 ends the loop.
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || std::chrono::steady_clock::now() > bound) {
        break;  // the writer closed its end
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  RunResult result = run({{"op", "generate"}, {"output_path", out.string()}}, &setup);
  slow_reader.join();
  close(reader);
  json response = json::parse(result.out);
  EXPECT_EQ(response["success"], true) << result.out;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(tempera::read_file(out), first);
  // Every byte of the second image arrived despite the signal, and the run reported success.
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
}

// Staged names left by a process whose id is free, and last changed over a minute ago, are removed
// by a later run that writes into their directory. Names of a running process, recent ones and
// names off the patterns are kept. A symlink with the dead id's pattern is also left in place.
TEST_F(Protocol2Test, ALaterRunRemovesWhatAKilledRunLeft) {
  // A process id that is free: a child that has ended and been reaped.
  const pid_t child = fork();
  // The child exits at once; once waitpid has reaped it, its id names no running process.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // The test's parent is running, so its id counts as alive.
  const std::string alive = std::to_string(getppid());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  auto litter = [&](const std::string& name, bool old) {
    testing_support::write_text_file(out / name, "litter");
    if (!old) return;
    // Both the access and modification times are set two minutes back.
    const timespec two_minutes_ago[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (out / name).c_str(), two_minutes_ago, 0), 0);
  };
  const std::vector<std::string> removed = {".out.png.tp-" + dead + "-aB3dE9", ".other.jpg.tp-" + dead + "-zzzzzz",
                                            ".tpview_" + dead + "_k2j9x0aq.png"};
  const std::vector<std::string> kept = {
      ".out.png.tp-" + alive + "-aB3dE9",    // its process runs
      ".tpview_" + alive + "_k2j9x0aq.png",  // the same
      ".out.png.tp-" + dead + "-fresh1",     // changed less than a minute ago
      ".out.png.tp-aB3dE9",                  // no process id
      ".out.png.tp-" + dead + "-aB3dE9x",    // not the program's pattern
      ".tpview_" + dead + "_K2J9X0AQ.png",   // the same
      "out.png.tp-" + dead + "-aB3dE9",      // the same
  };
  for (const std::string& name : removed) litter(name, true);
  // Index 2, the fresh entry, keeps its current time; every other kept name is made old.
  for (std::size_t i = 0; i < kept.size(); ++i) litter(kept[i], i != 2);
  fs::create_symlink(out / "elsewhere", out / (".tpview_" + dead + "_linklink.png"));

  RunResult result = run({{"op", "generate"}, {"progress", true}, {"output_path", (out / "x.png").string()}});
  ASSERT_EQ(testing_support::json_lines(result.out).back()["success"], true) << result.out;
  // symlink_status checks the name itself, without following links.
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(out / name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_TRUE(fs::is_symlink(out / (".tpview_" + dead + "_linklink.png")));

  // This run's own names carried its process id.
  for (const json& line : testing_support::json_lines(result.out)) {
    if (line.value("event", "") != "image") continue;
    const std::string name = fs::path(line["path"].get<std::string>()).filename();
    EXPECT_TRUE(name.starts_with(".tpview_" + std::to_string(getpid()) + "_")) << name;
  }
}

TEST_F(Protocol2Test, TheSizeReportedIsWhatWasWritten) {
  // A path that leads, through /dev/fd, to a file that the save replaces:
  // the descriptor still holds the old one.
  const std::string image = encoded_picture(3, 3, tempera::ImageFormat::kPng);
  server_.service.set_script({.generate_replies = std::vector{images_message({image})}});
  for (int protocol : {1, 2}) {
    // O_TRUNC makes each protocol's run start from an empty file.
    int fd = open((dir_ / "held.png").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string path = "/dev/fd/" + std::to_string(fd);
    RunResult result = run({{"protocol", protocol}, {"op", "generate"}, {"output_path", path}});
    close(fd);
    json response = json::parse(result.out);
    ASSERT_EQ(response["success"], true) << result.out << result.err;
    // The reported size is the image's length in both protocols, and held.png ends up holding the
    // image.
    EXPECT_EQ(response["file_size"], image.size()) << protocol;
    EXPECT_EQ(tempera::read_file(dir_ / "held.png"), image);
  }
}

// Event lines go to /dev/full, so writing the first progress event fails. The run reports the
// write error on standard error and exits 1. The held call must end before its deadline, which
// shows it was cancelled rather than timed out.
TEST_F(Protocol2Test, AnEventLineThatCannotBeWrittenCancelsTheCall) {
  server_.service.set_script(
      {.generate_replies = std::vector{signpost_message([](auto& s) { s.mutable_textencoded(); })},
       .generate_holds = true});
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The timeout only bounds the test should the cancellation fail.
  RunResult result = testing_support::run_front_end_on(
      line({{"op", "generate"}, {"progress", true}, {"timeout", 1.9}, {"output_path", (dir_ / "o.png").string()}}),
      setup_, full);
  close(full);
  EXPECT_EQ(result.err, "tp_grpc_client error: cannot write the response: No space left on device\n");
  EXPECT_EQ(result.status, 1);
  ASSERT_TRUE(server_.service.wait_for_held_call_ends(1, kBound));
  EXPECT_TRUE(server_.service.held_call_ends()[0].before_deadline);
}

// Every op of the table runs in both protocols, "describe" lists them all in
// the table's order, and protocol 2's unknown-op failure names each of them.
TEST_F(Protocol2Test, EveryOpOfTheTableRunsAndIsListed) {
  std::vector<std::string> names;
  const fs::path pictured = dir_ / "recipe.png";
  testing_support::write_text_file(
      pictured, tempera::embed_recipe(encoded_picture(2, 2, tempera::ImageFormat::kPng), R"({"prompt": "a fox"})"));
  // Ops marked to run from protocol 2 are skipped under protocol 1. Every op gets the same prompt,
  // names and path members, and each run must exit 0.
  for (const tp::Op& op : tp::ops()) {
    names.push_back(std::string(op.name));
    for (int protocol : {1, 2}) {
      if (op.runs_from == tp::Protocol::v2 && protocol == 1) continue;
      RunResult result = run({{"protocol", protocol},
                              {"op", op.name},
                              {"prompt", "a lighthouse"},
                              {"names", {"a.ckpt"}},
                              {"path", pictured.string()}});
      EXPECT_EQ(result.status, 0) << op.name << " in protocol " << protocol << ": " << result.out;
    }
  }
  // describe lists the ops in the table's order.
  EXPECT_EQ(json::parse(run({{"op", "describe"}}).out)["ops"], names);
  const std::string unknown = json::parse(run({{"op", "nope"}}).out)["error"];
  std::string listed;
  // Joins the names with slashes, as the unknown-op error lists them.
  for (const std::string& name : names) listed += (listed.empty() ? "" : "/") + name;
  EXPECT_EQ(unknown, "Unknown op 'nope' (expected " + listed + ")");
}

// describe answers identically in protocol 1 and, with its op in upper case, in protocol 2, on one
// ASCII line, without touching the network. Each part is matched in the raw text, so key order and
// the order of members are checked as written.
TEST_F(Protocol2Test, DescribeInBothProtocols) {
  testing_support::TcpTrap trap;
  std::string port = std::to_string(trap.port());
  RunResult v1 = testing_support::run_front_end_on(R"({"op": "describe", "port": )" + port + "}", setup_);
  RunResult v2 =
      testing_support::run_front_end_on(R"({"op": "DESCRIBE", "protocol": 2, "port": )" + port + "}", setup_);
  EXPECT_EQ(v1.out, v2.out);
  EXPECT_EQ(v1.status, 0);
  EXPECT_EQ(v1.err, "");
  ASSERT_EQ(lines_of(v1.out).size(), 1u);
  // Every byte is below 0x80: the line is plain ASCII.
  for (unsigned char c : v1.out) ASSERT_LT(c, 0x80);
  EXPECT_TRUE(v1.out.starts_with("{\"success\": true, \"version\": \"")) << v1.out;
  for (
      std::string part : {
          R"(, "protocols": [1, 2], "ops": ["test", "models", "generate", "describe", "files", "recipe"], "config": [{"key": "model", "type": "text", "default": ""}, )",
          R"({"key": "start_width", "type": "integer", "default": 16, "min": 0, "max": 65535, "unit": "64 pixels"})",
          R"({"key": "guidance_scale", "type": "number", "default": 7.0})",
          R"({"key": "sampler", "type": "sampler", "default": "DDIM_TRAILING"})",
          R"({"key": "seed_mode", "type": "seed_mode", "default": "SCALE_ALIKE"})",
          R"({"key": "tea_cache", "type": "boolean", "default": false})",
          R"({"key": "loras", "type": "loras", "default": [], "entry": [{"name": "file", "type": "text", "required": true}, )"
          R"({"name": "weight", "type": "number", "default": 1.0}, {"name": "mode", "type": "lora_mode", "default": "ALL"}]}, )"
          R"({"key": "hires_fix", "type": "boolean", "default": false}, )",
          R"({"key": "cfg_zero_init_steps", "type": "integer", "default": 0, "min": -2147483648, "max": 2147483647}], "samplers": [)",
          R"(], "lora_modes": ["ALL", "BASE", "REFINER"], "requests": [{"op": "test", "members": [{"name": "op", )",
          R"({"name": "timeout", "type": "number", "default": null, "protocol_2_only": true, "min": 0, "max": 86400, "unit": "seconds"})",
          R"(, "failure_codes": [{"code": "invalid_request", "action": ")",
      }) {
    EXPECT_NE(v1.out.find(part), std::string::npos) << part;
  }
  json response = json::parse(v1.out);
  std::vector<std::string> keys;
  for (const auto& item : response.items()) keys.push_back(item.key());
  // (json sorts its keys; the order is checked above)
  EXPECT_EQ(keys.size(), 11u);
  nlohmann::ordered_json table = tp::settings_description();
  // Parsing the ordered table through json sorts its keys as the response's are sorted, so the two
  // dumps can be compared directly.
  EXPECT_EQ(response["config"].dump(), json::parse(table["config"].dump()).dump());
  EXPECT_EQ(response["samplers"].dump(), json::parse(table["samplers"].dump()).dump());
  EXPECT_EQ(response["seed_modes"].dump(), json::parse(table["seed_modes"].dump()).dump());
  EXPECT_EQ(trap.connections(), 0);

  // Protocol 2 refuses an unknown member even for describe; with no name near, there is no
  // suggestion.
  RunResult strict = testing_support::run_front_end_on(R"({"op": "describe", "protocol": 2, "verbose": true})", setup_);
  EXPECT_EQ(strict.out, failure_line("Unknown request member \"verbose\"", "invalid_request", "verbose"));
}

// A stop request from another thread once the stand-in has seen `calls` calls.
std::thread stop_after_calls(const RunningStandin& server, std::size_t calls, tp::Interruption& interruption,
                             int signal) {
  // The thread holds server and interruption by reference, so the caller must join it before
  // either goes away. If the calls are not seen within kBound, no stop is requested.
  return std::thread([&server, calls, &interruption, signal] {
    if (server.service.wait_for_calls(calls, kBound)) interruption.request(signal);
  });
}

TEST_F(Protocol2Test, AStopRequestCancelsTheCallInBothProtocols) {
  testing_support::write_text_file(dir_ / "out.png", "old");
  ImageGenerationResponse image = images_message({encoded_picture(1, 1, tempera::ImageFormat::kPng)});
  server_.service.set_script({.generate_replies = std::vector{image}, .echo_holds = true, .generate_holds = true});
  struct Case {
    json request;
    std::string last_line;
  } cases[] = {
      {{{"protocol", 1}, {"op", "test"}}, failure_line("Cancelled by SIGTERM")},
      {{{"op", "models"}}, failure_line("Cancelled by SIGTERM", "interrupted")},
      {{{"protocol", 1}, {"op", "generate"}, {"output_path", (dir_ / "out.png").string()}},
       failure_line("Cancelled by SIGTERM")},
      {{{"op", "generate"}, {"progress", true}, {"output_path", (dir_ / "out.png").string()}},
       failure_line("Cancelled by SIGTERM", "interrupted")},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    tp::Interruption interruption;
    tp::FrontEndSetup setup = setup_;
    setup.interruption = &interruption;
    std::thread stopper = stop_after_calls(server_, ++calls, interruption, SIGTERM);
    RunResult result = run(c.request, &setup);
    stopper.join();
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back() + "\n", c.last_line);
    EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGTERM\n");
    EXPECT_EQ(result.status, 1);
    ASSERT_TRUE(server_.service.wait_for_held_call_ends(calls, kBound));
    // The held call ended before its deadline, so the stop cancelled it.
    EXPECT_TRUE(server_.service.held_call_ends().back().before_deadline);
  }
  EXPECT_EQ(tempera::read_file(dir_ / "out.png"), "old");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"out.png", "tmp"}));
}

// A partial request on a pipe whose writer stays open would keep the read waiting; the stop must
// end that wait with Cancelled by SIGINT.
TEST_F(Protocol2Test, AStopRequestEndsTheWaitForTheRequestLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "{\"op\":", 6), 6);  // and no more, with the pipe left open
  tp::Interruption interruption;
  tp::FrontEndSetup setup = setup_;
  setup.interruption = &interruption;
  // The stop may come before the read starts; the result must be the same either way.
  std::thread stopper([&] { interruption.request(SIGINT); });
  RunResult result = testing_support::run_front_end_on_fd(fds[0], setup);
  stopper.join();
  EXPECT_EQ(result.out, failure_line("Cancelled by SIGINT"));
  EXPECT_EQ(result.err, "tp_grpc_client error: Cancelled by SIGINT\n");
  EXPECT_EQ(result.status, 1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace protocol_2_test

namespace protocol_2_test {

// A host's reference image may lie anywhere the user can read, as any
// regular file; FIFOs and directories stay refused. Protocol 1 keeps its
// guard of temporary directories.
TEST_F(Protocol2Test, AReferenceImageMayLieOutsideTheTemporaryDirectories) {
  fs::create_directories(dir_ / "pictures");
  const fs::path picture = dir_ / "pictures" / "face.png";
  testing_support::write_picture(picture, 8, 6);
  // A FIFO beside the picture, to be refused like the directory.
  ASSERT_EQ(::mkfifo((dir_ / "pictures" / "fifo.png").c_str(), 0600), 0);
  const json generate = {{"op", "generate"}, {"output_path", (dir_ / "out.png").string()}};

  json request = generate;
  request["reference_image_path"] = picture.string();
  RunResult taken = run(request);
  EXPECT_EQ(json::parse(taken.out)["success"], true) << taken.out;
  ASSERT_EQ(generate_calls(), 1u);

  // Each refusal carries code reference_image and field reference_image_path, and no further
  // generate call is made.
  for (const fs::path& refused : {dir_ / "pictures" / "fifo.png", dir_ / "pictures"}) {
    request["reference_image_path"] = refused.string();
    json answer = json::parse(run(request).out);
    EXPECT_EQ(answer["code"], "reference_image") << answer;
    EXPECT_EQ(answer["field"], "reference_image_path") << answer;
  }
  EXPECT_EQ(generate_calls(), 1u);

  // Protocol 1 refuses the picture unless the test's own files lie in /tmp.
  if (!picture.string().starts_with("/tmp/")) {
    request["reference_image_path"] = picture.string();
    request["protocol"] = 1;
    EXPECT_EQ(run(request).out, failure_line("reference_image_path must be under a temporary directory"));
  }
}

}  // namespace protocol_2_test
