// What a protocol-2 host sees while a generation runs and learns after it,
// in process against the stand-in: the output format that the name asks
// for, the seed sent, download events, the idle bound, image events whose
// files can be read at once, and previews throttled and cleaned up; and, as
// a process, the preview file gone after a SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "config_generated.h"
#include "support/descriptor_reads.h"
#include "support/failure_answers.h"
#include "support/front_end_runs.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/pictures.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "support/received_requests.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera/image_codec.h"
#include "tempera_internal/file_io.h"

namespace live_view_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::encoded_picture;
using testing_support::failure_line;
using testing_support::json_lines;
using testing_support::kBound;
using testing_support::RunningStandin;
using testing_support::RunResult;
using namespace std::chrono_literals;

// Keeps, in their order, the lines whose "event" member equals kind. The contains check comes
// first because the answer line has no "event" member, and reading a missing key through a const
// json is not allowed; with the check such lines are simply passed over.
std::vector<json> events_named(const std::vector<json>& lines, std::string_view kind) {
  std::vector<json> events;
  for (const json& line : lines) {
    if (line.contains("event") && line["event"] == kind) events.push_back(line);
  }
  return events;
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> names_starting(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> names;
  // Only the top level of dir is listed, in the order the directory yields, so callers test for
  // emptiness rather than order.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
  }
  return names;
}

// Reads `fd` up to its next line feed, waiting until `bound` at the most: the
// line without its line feed; none at the end of the input or at the bound.
std::optional<std::string> next_line(int fd, std::chrono::steady_clock::time_point bound) {
  std::string line;
  pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
  for (char c;;) {
    // The time left is recomputed before every byte and rounded up to whole milliseconds, so 0.3
    // ms left still waits 1 ms instead of 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
    // A bound already passed gives a negative count, clamped to 0 because a negative timeout makes
    // poll wait without end. A timeout, a poll error, end of input or a failed read all end the
    // line as none, and any characters gathered so far are dropped. One byte is read at a time so
    // nothing after the line feed is taken from fd, and later readers of the same descriptor still
    // get it.
    if (poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1 || read(fd, &c, 1) != 1) {
      return std::nullopt;
    }
    // The line feed is consumed but not kept.
    if (c == '\n') return line;
    line += c;
  }
}

// Each test gets a fresh temporary directory with a tmp subdirectory, its own scripted server, and
// a front-end setup built on tmp, where previews are expected to land. Requests go to that server
// through run, or through line for tests that read the output as it streams.
class LiveView : public testing::Test {
 protected:
  // setup_ is already built from the tmp path when this body runs; the directory itself is made
  // here so it exists before any run.
  LiveView() { fs::create_directories(tmp()); }

  fs::path tmp() const { return dir_ / "tmp"; }

  // Wraps the request as one protocol-2 line pointed at this fixture's server port.
  std::string line(json request) const { return testing_support::protocol_2_line(std::move(request), server_.port()); }

  // Runs the front end in process on that line and returns its status and output once it has
  // finished.
  RunResult run(json request) const { return testing_support::run_front_end_on(line(std::move(request)), setup_); }

  // Reads back, in the order the server received them, the seed inside each generate request's
  // configuration bytes; a run refused before sending adds nothing.
  std::vector<std::int64_t> seeds_received() const {
    std::vector<std::int64_t> seeds;
    for (const auto& request : testing_support::generate_requests(server_)) {
      seeds.push_back(GetGenerationConfiguration(request.configuration().data())->seed());
    }
    return seeds;
  }

  // Declared before setup_, which reads it through tmp() while being initialised; members are
  // built in declaration order.
  testing_support::TempDir dir_;
  RunningStandin server_;
  tp::FrontEndSetup setup_ = testing_support::trusting_setup(tmp());
};

// One unit by one unit and two steps keeps runs short; the images answered to it are expected to
// be 64 by 64 pixels.
const json kSmall = {{"start_width", 1}, {"start_height", 1}, {"steps", 2}};

// The written format follows only the output name's extension, whatever the server replied in, and
// the extension is matched without regard to letter case; a name with no extension is written as
// PNG.
TEST_F(LiveView, EveryImageIsWrittenInTheFormatItsNameAsksFor) {
  using tempera::ImageFormat;
  struct Case {
    standin::ReplyFormat reply;
    std::string name;
    ImageFormat written;
  } cases[] = {
      {standin::ReplyFormat::kPng, "a.png", ImageFormat::kPng},
      {standin::ReplyFormat::kPng, "b.jpg", ImageFormat::kJpeg},
      {standin::ReplyFormat::kPng, "c.webp", ImageFormat::kWebp},
      {standin::ReplyFormat::kJpeg, "d.png", ImageFormat::kPng},
      {standin::ReplyFormat::kJpeg, "e.JPEG", ImageFormat::kJpeg},
      {standin::ReplyFormat::kJpeg, "f.webp", ImageFormat::kWebp},
      {standin::ReplyFormat::kTensor, "g", ImageFormat::kPng},
      {standin::ReplyFormat::kTensor, "h.jpg", ImageFormat::kJpeg},
      {standin::ReplyFormat::kTensor, "i.WebP", ImageFormat::kWebp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same server serves every case; only its reply format changes.
    server_.service.set_script({.reply_format = c.reply});
    json config = kSmall;
    // Two images per run, so the naming of the second is checked too.
    config["batch_size"] = 2;
    RunResult result = run({{"op", "generate"}, {"output_path", (dir_ / c.name).string()}, {"config", config}});
    json answer = json::parse(result.out);
    ASSERT_EQ(answer["success"], true) << result.out;
    const fs::path stem = dir_ / fs::path(c.name).stem();
    // The second image gets _1 before the extension: b.jpg gives b_1.jpg, and g, with no
    // extension, gives g_1.
    const fs::path paths[] = {dir_ / c.name, stem.string() + "_1" + fs::path(c.name).extension().string()};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(answer["outputs"][i]["path"], paths[i].string());
      EXPECT_EQ(answer["outputs"][i]["format"], c.written == ImageFormat::kPng    ? "png"
                                                : c.written == ImageFormat::kJpeg ? "jpeg"
                                                                                  : "webp");
      const std::string bytes = tempera::read_file(paths[i]);
      // The bytes are sniffed, so a file named .jpg but holding PNG data would fail here.
      EXPECT_EQ(tempera::sniff_image_format(bytes), c.written);
      tempera::RgbImage decoded = tempera::decode_image(bytes);
      // The size does not depend on the reply format or on the re-encoding.
      EXPECT_EQ(decoded.width(), 64);
      EXPECT_EQ(decoded.height(), 64);
    }
  }
}

TEST_F(LiveView, ANameOfNoFormatFailsBeforeAnythingIsMadeOrSent) {
  // Every refusal ends with the same list of supported extensions.
  const std::string tail = " (the program writes .png, .jpg, .jpeg and .webp)";
  struct Case {
    std::string path, error;
  } cases[] = {
      {(dir_ / "new" / "out.tiff").string(), "Unsupported output format \".tiff\"" + tail},
      {(dir_ / "out.png.gif").string(), "Unsupported output format \".gif\"" + tail},
      {(dir_ / "out.").string(), "Unsupported output format \".\"" + tail},
  };
  // Only the last extension counts: out.png.gif is refused for .gif, and a name ending in a bare
  // dot reports "." as its extension.
  for (const auto& c : cases) {
    RunResult result = run({{"op", "generate"}, {"output_path", c.path}});
    EXPECT_EQ(result.out, failure_line(c.error, "output", "output_path"));
    EXPECT_EQ(result.status, 1);
  }
  // The refusal comes before the missing directory new is created.
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // Nor does any call reach the server.
  EXPECT_TRUE(server_.service.calls().empty());
}

TEST_F(LiveView, TheAnswerTellsTheSeedSentAndMinusOneDrawsOne) {
  const fs::path out = dir_ / "out.png";
  json config = kSmall;
  config["seed"] = 42;
  RunResult chosen = run({{"op", "generate"}, {"output_path", out.string()}, {"config", config}});
  // The raw text is searched so that the member order, seed just before server, is checked along
  // with the value.
  EXPECT_NE(chosen.out.find(", \"seed\": 42, \"server\": \""), std::string::npos) << chosen.out;

  // A seed of -1 asks the program to draw one; two such runs are made.
  config["seed"] = -1;
  std::vector<std::int64_t> answered;
  for (int i = 0; i < 2; ++i) {
    json answer = json::parse(run({{"op", "generate"}, {"output_path", out.string()}, {"config", config}}).out);
    ASSERT_EQ(answer["success"], true) << answer;
    answered.push_back(answer["seed"].get<std::int64_t>());
  }
  // Three requests: the one with seed 42, then the two drawn ones.
  std::vector<std::int64_t> sent = seeds_received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], 42);
  // The seeds sent are the ones the answers report, in the same order.
  EXPECT_EQ(std::vector(sent.begin() + 1, sent.end()), answered);
  EXPECT_NE(answered[0], answered[1]);  // equal once in 2^32 runs

  // -2 is refused, and seeds_received staying at three shows no request went out.
  config["seed"] = -2;
  RunResult refused = run({{"op", "generate"}, {"output_path", out.string()}, {"config", config}});
  EXPECT_EQ(json::parse(refused.out)["success"], false);
  EXPECT_EQ(seeds_received().size(), 3u);

  // describe lists the config keys; the seed entry's random member must be -1, the value used
  // above to draw a seed.
  json describe = json::parse(testing_support::run_front_end_on(R"({"protocol": 2, "op": "describe"})"
                                                                "\n",
                                                                setup_)
                                  .out);
  for (const json& entry : describe["config"]) {
    if (entry["key"] == "seed") {
      EXPECT_EQ(entry["random"], -1) << entry;
    }
  }
}

TEST_F(LiveView, DownloadMessagesBecomeEvents) {
  // With two scripted downloads the server sends a total size, then one message per item with
  // running byte counts; each becomes a download event in that order.
  server_.service.set_script({.downloads = 2});
  RunResult result = run({{"op", "generate"}, {"progress", true}, {"config", kSmall}});
  std::vector<json> downloads = events_named(json_lines(result.out), "download");
  EXPECT_EQ(
      downloads,
      (std::vector<json>{
          {{"event", "download"}, {"size", 2000}},
          {{"event", "download"}, {"tag", "model_1.ckpt"}, {"item", 1}, {"items", 2}, {"bytes", 1000}, {"of", 2000}},
          {{"event", "download"}, {"tag", "model_2.ckpt"}, {"item", 2}, {"items", 2}, {"bytes", 2000}, {"of", 2000}},
      }))
      << result.out;

  // The server's tag is text in the line, escaped and cut as any quoted input.
  ImageGenerationResponse odd = testing_support::images_message({encoded_picture(3, 2, tempera::ImageFormat::kPng)});
  // A quote, a, a quote, a line feed and é make 6 bytes before the 200 x's.
  const std::string tag = "\"a\"\n\u00e9" + std::string(200, 'x');
  odd.mutable_remotedownload()->set_tag(tag);
  server_.service.set_script({.generate_replies = std::vector{odd}});
  RunResult escaped = run({{"op", "generate"}, {"progress", true}});
  ASSERT_EQ(escaped.status, 0) << escaped.out;
  EXPECT_NE(escaped.out.find(R"("tag": "\"a\"\n\u00e9xxx)"), std::string::npos) << escaped.out;
  // The parsed tag keeps its first 101 bytes, the 6 bytes before the x's plus 95 x's, followed by
  // an ellipsis.
  EXPECT_EQ(events_named(json_lines(escaped.out), "download").at(0)["tag"], tag.substr(0, 101) + "\u2026");

  // Without "progress", no event.
  EXPECT_EQ(json_lines(run({{"op", "generate"}}).out).size(), 1u);
}

// Counts above 2^53, the largest integer a double holds exactly, and negative counts are dropped
// from their events, while the other members of the same event stay.
TEST_F(LiveView, CountsPastWhatJsonReadersHoldAreLeftOutOfTheirEvents) {
  ImageGenerationResponse size = testing_support::signpost_message(nullptr);
  // A negative total size leaves the download event with no size.
  size.set_downloadsize(-1);
  ImageGenerationResponse download = testing_support::signpost_message(nullptr);
  download.mutable_remotedownload()->set_tag("m.ckpt");
  // The item is negative and the bytes received exceed 2^53, so both are left out, while items and
  // of stay.
  download.mutable_remotedownload()->set_item(std::numeric_limits<std::int32_t>::min());
  download.mutable_remotedownload()->set_itemsexpected(2);
  download.mutable_remotedownload()->set_bytesreceived(std::numeric_limits<std::int64_t>::max());
  download.mutable_remotedownload()->set_bytesexpected(std::int64_t{1} << 53);  // the largest kept
  ImageGenerationResponse huge_size = testing_support::signpost_message(nullptr);
  // One above the largest kept value, so the size is left out.
  huge_size.set_downloadsize((std::int64_t{1} << 53) + 1);
  // Step -2 is left out, but step 3 is kept though it exceeds the two steps asked for; steps comes
  // from the config.
  server_.service.set_script(
      {.generate_replies = std::vector{
           size, download, huge_size, testing_support::sampling_message(-2), testing_support::sampling_message(3),
           testing_support::images_message({encoded_picture(1, 1, tempera::ImageFormat::kPng)})}});
  RunResult result = run({{"op", "generate"}, {"progress", true}, {"config", kSmall}});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::vector<json> lines = json_lines(result.out);
  EXPECT_EQ(events_named(lines, "download"),
            (std::vector<json>{
                {{"event", "download"}},
                {{"event", "download"}, {"tag", "m.ckpt"}, {"items", 2}, {"of", std::int64_t{1} << 53}},
                {{"event", "download"}},
            }))
      << result.out;
  EXPECT_EQ(events_named(lines, "progress"),
            (std::vector<json>{
                {{"event", "progress"}, {"stage", "sampling"}, {"steps", 2}},
                {{"event", "progress"}, {"stage", "sampling"}, {"step", 3}, {"steps", 2}},
            }))
      << result.out;
}

TEST_F(LiveView, TheIdleBoundEndsASilentServerButNotATalkativeOne) {
  // The server sends one signpost and then nothing: the bound ends the call,
  // and the server sees the cancellation.
  server_.service.set_script(
      {.generate_replies = std::vector{testing_support::signpost_message([](auto& s) { s.mutable_textencoded(); })},
       .generate_holds = true});
  // An idle bound of one second against a server that sends only one signpost.
  RunResult silent = run({{"op", "generate"}, {"idle_timeout", 1}, {"output_path", (dir_ / "x.png").string()}});
  EXPECT_EQ(silent.out,
            failure_line("StatusCode.DEADLINE_EXCEEDED: no message from the server within 1 s", "DEADLINE_EXCEEDED"));
  // Connecting counts as silence: on a loaded machine the bound may pass
  // before the server has taken the call up; once it has, it sees the end.
  if (!server_.service.calls().empty()) {
    // Waits up to kBound for the server to record the end of the one held call.
    ASSERT_TRUE(server_.service.wait_for_held_call_ends(1, kBound));
    EXPECT_TRUE(server_.service.held_call_ends()[0].before_deadline);
  }

  // The test op is bounded the same way; its failure text gains the connect/test prefix and prints
  // the bound as given, 0.2 s.
  server_.service.set_script({.echo_holds = true});
  EXPECT_EQ(run({{"op", "test"}, {"idle_timeout", 0.2}}).out,
            failure_line("gRPC connect/test failed: StatusCode.DEADLINE_EXCEEDED: no message from the server within "
                         "0.2 s",
                         "DEADLINE_EXCEEDED"));

  // Steps 25 ms apart for 5.1 s outlast a bound of 5 s, each message
  // resetting it; so does a whole-run bound given beside it. A bound counted
  // from the start of the call ends it before the last step, however slow
  // the machine (the server's pauses only ever last longer); a run that
  // resets it fails only if one message arrives 5 s after the one before,
  // 200 times the pause.
  server_.service.set_script({.step_delay = 25ms});
  // 204 steps at 25 ms each take at least 5100 ms, checked below, which is longer than the 5 s
  // idle bound.
  json config = kSmall;
  config["steps"] = 204;
  const auto start = std::chrono::steady_clock::now();
  // timeout 60 is the whole-run bound given beside the idle one.
  RunResult talkative = run({{"op", "generate"}, {"idle_timeout", 5}, {"timeout", 60}, {"config", config}});
  EXPECT_EQ(json::parse(talkative.out)["success"], true) << talkative.out;
  // Confirms the run really outlasted the idle bound, so its success means each message reset it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5100ms);

  // -1 is out of range for both members, and each refusal names the member and its own rule.
  for (const char* key : {"idle_timeout", "previews"}) {
    json request = {{"protocol", 2}, {"op", "test"}, {key, -1}};
    EXPECT_EQ(
        testing_support::run_front_end_on(request.dump() + "\n", setup_).out,
        failure_line(std::string("\"") + key +
                         (key == std::string("previews") ? "\" must be true or false-y, got -1"
                                                         : "\" must be a number of seconds from 0 to 86400, got -1"),
                     "invalid_request", key));
  }
}

TEST_F(LiveView, AnImageEventNamesAFileThatCanBeReadThen) {
  // The stream stays open after the image until the idle bound ends it: the
  // event must come while it is open, and its file be complete.
  const std::string jpeg = encoded_picture(3, 2, tempera::ImageFormat::kJpeg);
  // The server answers one image and then holds the stream open.
  server_.service.set_script(
      {.generate_replies = std::vector{testing_support::images_message({jpeg})}, .generate_holds = true});
  int fds[2];
  // The front end writes its output into the pipe, so lines can be read while it is still running;
  // O_CLOEXEC keeps these ends out of any program started meanwhile.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  RunResult result;
  // The run goes on another thread; closing the write end when it returns is what lets read_to_end
  // below see the end of input.
  std::thread running([&] {
    result = testing_support::run_front_end_on(
        line({{"op", "generate"}, {"progress", true}, {"idle_timeout", 2}, {"output_path", (dir_ / "o.png").string()}}),
        setup_, fds[1]);
    close(fds[1]);
  });
  std::string first;
  // Reads byte by byte up to the first line feed; this blocks until the image event is written,
  // which happens while the server still holds the stream.
  for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) first += c;
  json event = json::parse(first);
  ASSERT_EQ(event["event"], "image") << first;
  // The file is read before the idle bound has ended the run.
  const std::string bytes = tempera::read_file(event["path"].get<std::string>());
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), event["file_size"]);
  // PNG, because o.png asks for it, though the server sent JPEG.
  EXPECT_EQ(tempera::sniff_image_format(bytes), tempera::ImageFormat::kPng);
  tempera::RgbImage decoded = tempera::decode_image(bytes);
  EXPECT_EQ(json({decoded.width(), decoded.height(), "png"}), json({event["width"], event["height"], event["format"]}));
  // After the event only the failure line remains, written once the 2 s idle bound passes.
  const std::string rest = testing_support::read_to_end(fds[0]);
  running.join();
  close(fds[0]);
  EXPECT_EQ(rest,
            failure_line("StatusCode.DEADLINE_EXCEEDED: no message from the server within 2 s", "DEADLINE_EXCEEDED"));
  // A failed run leaves none of its images, nor the event's file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);  // tmp
}

TEST_F(LiveView, PreviewsAreThrottledWrittenWholeAndRemoved) {
  // A hundred previews in about a second.
  server_.service.set_script({.previews = true, .step_delay = 10ms});
  json config = kSmall;
  config["steps"] = 100;
  const auto start = std::chrono::steady_clock::now();
  // Only previews is asked for, not progress.
  RunResult result = run({{"op", "generate"}, {"previews", true}, {"config", config}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<json> lines = json_lines(result.out);
  ASSERT_EQ(lines.back()["success"], true) << result.out;
  std::vector<json> previews = events_named(lines, "preview");
  ASSERT_FALSE(previews.empty());
  // At most one preview per quarter second plus the first: a run of 1.1 s allows floor(4.4) + 1 =
  // 5.
  EXPECT_LE(previews.size(), 1 + static_cast<std::size_t>(std::floor(seconds / 0.25))) << result.out;
  EXPECT_EQ(events_named(lines, "progress").size(), 102u);  // previews imply progress
  int last_step = 0;
  for (const json& preview : previews) {
    EXPECT_EQ(fs::path(preview["path"].get<std::string>()).parent_path(), tmp());
    EXPECT_TRUE(fs::path(preview["path"].get<std::string>()).filename().string().starts_with("tpprev_"));
    EXPECT_EQ(preview["path"], previews[0]["path"]);  // one file, replaced whole
    EXPECT_EQ(json({preview["width"], preview["height"], preview["stage"]}), json({64, 64, "sampling"}));
    // Steps strictly rise from one preview to the next.
    EXPECT_GT(preview["step"].get<int>(), last_step);
    last_step = preview["step"].get<int>();
  }
  // After a successful run no preview file is left in tmp.
  EXPECT_TRUE(names_starting(tmp(), "tpprev_").empty());

  // A failed run removes it too: the server falls silent after its previews
  // and, once one has been announced, shuts down, which fails the call.
  {
    // A second server on its own port that sends previews and then stalls for an hour; setup_, and
    // so tmp, is shared with the fixture.
    RunningStandin stalling(testing_support::test_pki().localhost, {.previews = true, .stall = std::chrono::hours(1)});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread running([&] {
      testing_support::run_front_end_on(
          testing_support::protocol_2_line({{"op", "generate"}, {"previews", true}, {"config", kSmall}},
                                           stalling.port()),
          setup_, fds[1]);
      close(fds[1]);
    });
    // One deadline for all the reads, so a front end that never announces a preview cannot hold
    // the test past kBound.
    const auto bound = std::chrono::steady_clock::now() + kBound;
    json preview;
    // Stops at the first preview or when next_line gives none; json::parse with exceptions off
    // turns a line that is not JSON into a value that is not an object, which is skipped.
    for (std::optional<std::string> line; preview.is_null() && (line = next_line(fds[0], bound));) {
      json event = json::parse(*line, nullptr, false);
      if (event.is_object() && event.contains("event") && event["event"] == "preview") preview = event;
    }
    // Checked before shutdown, because a failed run removes the file once it ends.
    const bool file_made = !preview.is_null() && fs::exists(preview["path"].get<std::string>());
    // Shutting the server down ends the stalled call, so the front end fails and returns.
    stalling.server.shutdown();
    const std::string rest = testing_support::read_to_end(fds[0]);
    running.join();
    close(fds[0]);
    // Expectations come after join: an ASSERT returning earlier would destroy a joinable thread,
    // which ends the process.
    EXPECT_FALSE(preview.is_null()) << "no preview was announced: " << rest;
    EXPECT_TRUE(file_made) << preview;
    EXPECT_EQ(json::parse(testing_support::last_line(rest))["success"], false) << rest;
    EXPECT_TRUE(names_starting(tmp(), "tpprev_").empty());
  }

  // Without "previews" they are passed over.
  server_.service.set_script({.previews = true});
  RunResult unasked = run({{"op", "generate"}, {"progress", true}, {"config", kSmall}});
  EXPECT_TRUE(events_named(json_lines(unasked.out), "preview").empty());
  EXPECT_EQ(json_lines(unasked.out).back()["success"], true);
}

TEST_F(LiveView, APreviewThatCannotBeDecodedIsSkipped) {
  ImageGenerationResponse broken = testing_support::sampling_message(1);
  // A PNG signature followed by text: it looks like PNG but cannot be decoded.
  broken.set_previewimage(testing_support::kPngSignature + "not a picture");
  server_.service.set_script(
      {.generate_replies =
           std::vector{broken, testing_support::images_message({encoded_picture(3, 2, tempera::ImageFormat::kPng)})}});
  RunResult result = run({{"op", "generate"}, {"previews", true}});
  std::vector<json> lines = json_lines(result.out);
  EXPECT_TRUE(events_named(lines, "preview").empty()) << result.out;
  // The broken preview does not fail the run.
  EXPECT_EQ(lines.back()["success"], true);
  // Nor is any preview file left in tmp.
  EXPECT_TRUE(names_starting(tmp(), "tpprev_").empty());
}

// Runs the program as a separate process with TMPDIR pointed at a fresh directory, sends it
// SIGTERM as soon as a preview is announced, and expects the directory to hold nothing afterwards.
TEST(LiveViewProgram, ASigtermRemovesThePreviewFile) {
  RunningStandin server;
  server.service.set_script({.previews = true, .step_delay = 20ms});
  testing_support::TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string preview_path, out;
  testing_support::ProcessOptions options{
      .env = std::map<std::string, std::string>{{"TMPDIR", dir.path().string()}},
      .stdout_fd = fds[1],
      .while_running = [&](pid_t pid) {
        // The parent's copy of the write end is closed first; otherwise read would never see end
        // of input, since this process would still hold the pipe open.
        close(fds[1]);
        char buffer[4096];
        // Reads everything until the child closes its output, so the final answer line is captured
        // after the signal.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
          out.append(buffer, static_cast<std::size_t>(n));
          // The event is found by its exact text, including the space after the colon that the
          // front end writes.
          std::size_t at = out.find("{\"event\": \"preview\"");
          // Parsing waits for the line feed ending the event, and the empty preview_path check
          // makes this happen once, so SIGTERM is sent only once.
          if (preview_path.empty() && at != std::string::npos && out.find('\n', at) != std::string::npos) {
            preview_path = json::parse(out.substr(at, out.find('\n', at) - at))["path"];
            // The file exists while the run goes on.
            EXPECT_TRUE(fs::exists(preview_path));
            kill(pid, SIGTERM);
          }
        }
      }};
  // 500 steps at 20 ms each last about 10 s, time enough for the signal to arrive mid-run.
  const std::string request = testing_support::protocol_2_line(
      {{"op", "generate"}, {"previews", true}, {"config", {{"start_width", 1}, {"start_height", 1}, {"steps", 500}}}},
      server.port());
  testing_support::ProcessResult result = testing_support::run_process(testing_support::program(), request, options);
  close(fds[0]);
  ASSERT_FALSE(preview_path.empty()) << out;
  // The last line is the failure answer for SIGTERM.
  EXPECT_TRUE(out.ends_with(failure_line("Cancelled by SIGTERM", "interrupted"))) << out;
  EXPECT_EQ(result.status, 1);
  // The preview file, announced and seen to exist, is gone.
  EXPECT_FALSE(fs::exists(preview_path));
  // Nothing at all is left in TMPDIR.
  EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator());
}

}  // namespace live_view_test
