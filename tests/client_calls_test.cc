// TemperaClient's calls with their options against the stand-in server: the
// specified generate's exact lines, the callbacks and streams of
// GenerateOptions, deadlines, stop requests, and the model list.
#include <gtest/gtest.h>

#include <latch>
#include <sstream>
#include <thread>

#include "support/certificates.h"
#include "support/image_replies.h"
#include "support/pictures.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera/error.h"
#include "tempera/image.h"
#include "tempera/tempera_client.h"

namespace client_calls_test {

using namespace std::chrono_literals;
using testing_support::images_message;
using testing_support::RunningStandin;
using testing_support::sampling_message;
using testing_support::signpost_message;

const std::string kPngBytes = "\x89PNG\r\n\x1a\npicture";
const std::string kJpegBytes = "\xFF\xD8\xFF\xE0jpeg";

// Every signpost kind, a step of each sampling kind, and three images (one
// empty entry) in two messages.
std::vector<ImageGenerationResponse> full_stream() {
  // Ten signposts and two image messages; the empty entry is dropped, so the client reports three
  // images: PNG, JPEG, PNG.
  return {signpost_message([](auto& s) { s.mutable_textencoded(); }),
          signpost_message([](auto& s) { s.mutable_imageencoded(); }),
          sampling_message(1),
          sampling_message(2),
          signpost_message([](auto& s) { s.mutable_imagedecoded(); }),
          signpost_message([](auto& s) { s.mutable_secondpassimageencoded(); }),
          sampling_message(7, true),
          signpost_message([](auto& s) { s.mutable_secondpassimagedecoded(); }),
          signpost_message([](auto& s) { s.mutable_facerestored(); }),
          signpost_message([](auto& s) { s.mutable_imageupscaled(); }),
          images_message({kPngBytes, "", kJpegBytes}),
          images_message({kPngBytes})};
}

tempera::GenerationConfig small_config() {
  tempera::GenerationConfig config;
  // A non-ASCII model name checks that the printed lines keep it as UTF-8.
  config.model = "m\u00e9.ckpt";
  config.steps = 2;
  config.guidance_scale = 3.5;
  config.start_width = 1;
  config.start_height = 1;
  // b.ckpt takes the default weight, printed as w=1.0.
  config.loras = {tempera::LoRAConfig("a.ckpt", 0.9), tempera::LoRAConfig("b.ckpt")};
  return config;
}

class ClientCalls : public testing::Test {
 protected:
  // client_ is declared after server_, so the server is already listening when its port is read
  // here; reordering the members would break this.
  ClientCalls() : client_("127.0.0.1", server_.port(), testing_support::test_pki().ca_file) {}

  // Replaces the whole script, so every other field returns to its default, such as echo_holds
  // false and the default echo message.
  void script(std::vector<ImageGenerationResponse> replies, grpc::Status status = grpc::Status::OK,
              bool holds = false) {
    server_.service.set_script(
        {.generate_replies = std::move(replies), .generate_status = std::move(status), .generate_holds = holds});
  }

  // The RpcError that `call` throws; fails the test when it throws none.
  static tempera::RpcError failure_of(const std::function<void()>& call) {
    // Only tempera::RpcError is caught; any other exception passes through to the test.
    try {
      call();
    } catch (const tempera::RpcError& e) {
      return e;
    }
    // Returning an OK error after recording the failure lets the caller's further checks still
    // run.
    ADD_FAILURE() << "the call succeeded";
    return tempera::RpcError(tempera::StatusCode::OK, "");
  }

  testing_support::TempDir dir_;
  RunningStandin server_;
  tempera::TemperaClient client_;
};

TEST_F(ClientCalls, SpecifiedGenerateWritesItsLinesToStandardOutput) {
  // An 8x6 reference picture; the expected head states what the client made of it.
  testing_support::write_picture(dir_ / "ref.png", 8, 6);
  script(full_stream());
  testing::internal::CaptureStdout();
  tempera::GenerationResult result =
      client_.generate(small_config(), "a fox", "blurry", (dir_ / "ref.png").string(), 1, true);
  std::string printed = testing::internal::GetCapturedStdout();

  // Only some signposts print a line: the second-pass ones and the upscale print nothing, so the
  // head ends at Face restored.
  std::string expected_head = "Input image: " + (dir_ / "ref.png").string() +
                              " \u2192 tensor (24644 bytes, 64x64)\n"
                              "Model: m\u00e9.ckpt\n"
                              "Steps: 2, Guidance: 3.5\n"
                              "Resolution: 1x1 (latent)\n"
                              "LoRA: a.ckpt (w=0.9)\n"
                              "LoRA: b.ckpt (w=1.0)\n"
                              "Prompt: a fox\n"
                              "Generating...\n"
                              "  Text encoded\n"
                              "  Image encoded\n"
                              "  Step 1...\n"
                              "  Step 2...\n"
                              "  Image decoded\n"
                              "  Face restored\n";
  ASSERT_TRUE(printed.starts_with(expected_head)) << printed;
  // "Done in <seconds with one decimal>s — got 3 image(s)"
  std::string done = printed.substr(expected_head.size());
  const std::string tail = "s \u2014 got 3 image(s)\n";
  ASSERT_TRUE(done.starts_with("Done in ") && done.ends_with(tail)) << printed;
  // Strips "Done in " (8 characters) and the tail to leave the seconds, such as "0.4" or "12.0";
  // "0.42" fails the one-decimal check.
  std::string seconds = done.substr(8, done.size() - 8 - tail.size());
  EXPECT_TRUE(seconds.size() >= 3 && seconds[seconds.size() - 2] == '.' &&
              seconds.find_first_not_of("0123456789.") == std::string::npos && seconds.find('.') == seconds.size() - 2)
      << printed;
  EXPECT_EQ(result.images, (std::vector<std::string>{kPngBytes, kJpegBytes, kPngBytes}));
  // All ten signposts are kept even though fewer of them print.
  EXPECT_EQ(result.signposts.size(), 10u);

  // Quiet: nothing on success, the one "gRPC Error" line (details on one
  // line) on failure.
  testing::internal::CaptureStdout();
  client_.generate(small_config(), "a fox", "", std::nullopt, 1, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The details hold a newline, control bytes and invalid UTF-8; the expected output escapes each,
  // so the error stays on one line.
  script({images_message({kPngBytes})},
         grpc::Status(grpc::StatusCode::INTERNAL, "x\n{\"success\": true}\r\t\x01\x7f\xc2\x85\xff\\"));
  testing::internal::CaptureStdout();
  EXPECT_THROW(client_.generate(small_config(), "a fox", "", std::nullopt, 1, false), tempera::RpcError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "gRPC Error: StatusCode.INTERNAL \u2014 x\\n{\"success\": true}\\r\\t\\u0001\\u007f\\u0085\ufffd\\\n");
}

TEST_F(ClientCalls, CallbacksSeeTheStreamAsItArrivesAndTheStreamsTakeTheLines) {
  script(full_stream());
  std::vector<std::string> progress;
  std::vector<std::pair<std::size_t, std::string>> received;
  std::ostringstream progress_log, error_log;
  tempera::GenerateOptions options{
      .on_progress =
          [&](const tempera::GenerationProgress& p) {
            progress.push_back(std::string(p.kind) + (p.step ? "/" + std::to_string(*p.step) : ""));
          },
      .on_image = [&](std::size_t index, std::string image) { received.emplace_back(index, std::move(image)); },
      .progress_log = &progress_log,
      .error_log = &error_log};
  // Captured to show that nothing reaches standard output when the options give streams.
  testing::internal::CaptureStdout();
  tempera::GenerationResult result = client_.generate(small_config(), "p", options);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(progress, (std::vector<std::string>{"textEncoded", "imageEncoded", "sampling/1", "sampling/2",
                                                "imageDecoded", "secondPassImageEncoded", "secondPassSampling/7",
                                                "secondPassImageDecoded", "faceRestored", "imageUpscaled"}));
  EXPECT_EQ(received,
            (std::vector<std::pair<std::size_t, std::string>>{{0, kPngBytes}, {1, kJpegBytes}, {2, kPngBytes}}));
  EXPECT_TRUE(result.images.empty());  // handed over, not kept
  EXPECT_EQ(result.signposts.size(), 10u);
  EXPECT_TRUE(progress_log.str().starts_with("Model: m\u00e9.ckpt\n")) << progress_log.str();
  // The closing line goes to progress_log, as the header lines do.
  EXPECT_NE(progress_log.str().find("got 3 image(s)\n"), std::string::npos) << progress_log.str();
  EXPECT_EQ(error_log.str(), "");

  // A caller with no use for the signposts keeps none, and its callback
  // still sees each one.
  progress.clear();
  options.keep_signposts = false;
  result = client_.generate(small_config(), "p", options);
  EXPECT_EQ(progress.size(), 10u);
  EXPECT_TRUE(result.signposts.empty());

  // The options' arguments reach the request; without streams nothing is
  // written anywhere.
  script({images_message({kPngBytes})}, grpc::Status(grpc::StatusCode::ABORTED, "no"));
  testing::internal::CaptureStdout();
  // The call fails with ABORTED, but its request is still recorded, so the options can be read
  // back from it.
  auto failure = failure_of([&] {
    client_.generate(small_config(), "p", tempera::GenerateOptions{.negative_prompt = "neg", .scale_factor = 3});
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(failure.code(), tempera::StatusCode::ABORTED);
  ImageGenerationRequest sent;
  // The last recorded call is this generate, since no other call ran after it.
  sent.ParseFromString(server_.service.calls().back().request);
  EXPECT_EQ(sent.negativeprompt(), "neg");
  EXPECT_EQ(sent.scalefactor(), 3);
}

TEST_F(ClientCalls, DeadlinesBoundEveryCall) {
  // Echo and GenerateImage hold until cancelled; list_models also asks through Echo, as the
  // model-list test shows, so it holds too.
  server_.service.set_script({.echo_holds = true, .generate_holds = true});
  // 150 ms appears in the message as 0.15 s.
  tempera::CallOptions bounded{.timeout = 150ms};
  std::ostringstream error_log;
  std::vector<std::function<void()>> calls = {
      [&] { client_.echo("x", bounded); },
      [&] { client_.files_exist({"a"}, {.timeout = 0s}); },  // not even started
      [&] { client_.list_models(true, bounded); },
      [&] { client_.generate(small_config(), "p", {.call = bounded, .error_log = &error_log}); },
  };
  for (const auto& call : calls) {
    auto failure = failure_of(call);
    // Every call fails the same way with the same wording, the zero timeout included.
    EXPECT_EQ(failure.code(), tempera::StatusCode::DEADLINE_EXCEEDED) << failure.what();
    EXPECT_TRUE(failure.details().starts_with("no answer within ")) << failure.details();
  }
  // Run once more to check the exact text.
  EXPECT_EQ(failure_of(calls[0]).details(), "no answer within 0.15 s");
  // Only generate writes to error_log: one line for its one failure.
  EXPECT_EQ(error_log.str(), "gRPC Error: StatusCode.DEADLINE_EXCEEDED \u2014 no answer within 0.15 s\n");
  // The zero timeout sent nothing. (On a loaded machine a bounded call may
  // still be connecting when its deadline passes, so how many others arrived
  // is not for this test to say.)
  for (const standin::RecordedCall& call : server_.service.calls()) EXPECT_NE(call.method, "FilesExist");

  // A deadline that is not reached changes nothing.
  server_.service.set_script({.files = {"sd.ckpt"}});
  // The new script turns holding off, and the 10 s deadline leaves time for the unfiltered list to
  // arrive.
  EXPECT_EQ(client_.list_models(false, {.timeout = 10s}), std::vector<std::string>{"sd.ckpt"});
}

TEST_F(ClientCalls, AStopRequestCancelsTheCallFromAnyThread) {
  server_.service.set_script({.echo_holds = true});
  std::stop_source source;
  std::jthread stopper([&] {
    // Echo is recorded before it holds, so once one call is recorded the stop hits a call in
    // progress; the 2 s bound keeps this thread from waiting forever.
    server_.service.wait_for_calls(1, 2s);  // the call is in progress
    source.request_stop();
  });
  // The token travels in CallOptions, while the stop comes from the other thread.
  auto failure = failure_of([&] { client_.echo("held", {.stop = source.get_token()}); });
  EXPECT_EQ(failure.code(), tempera::StatusCode::CANCELLED);
  EXPECT_EQ(failure.details(), "cancelled by a stop request");
  stopper.join();

  // A stream waiting on the server, stopped from another thread once the
  // first signpost has arrived.
  script({sampling_message(1)}, grpc::Status::OK, /*holds=*/true);
  std::stop_source stream_source;
  // on_progress counts it down on the first signpost, so the stop lands mid-stream while the
  // server holds after its only message.
  std::latch first_signpost(1);
  std::jthread stream_stopper([&] {
    first_signpost.wait();
    stream_source.request_stop();
  });
  std::ostringstream error_log;
  failure = failure_of([&] {
    client_.generate(small_config(), "p",
                     {.call = {.stop = stream_source.get_token()},
                      .on_progress = [&](const tempera::GenerationProgress&) { first_signpost.count_down(); },
                      .error_log = &error_log});
  });
  EXPECT_EQ(failure.code(), tempera::StatusCode::CANCELLED);
  EXPECT_EQ(error_log.str(), "gRPC Error: StatusCode.CANCELLED \u2014 cancelled by a stop request\n");

  // Stopped before the call: nothing is sent.
  std::size_t before = server_.service.calls().size();
  // source was stopped above, so the call fails before sending and the recorded count does not
  // change.
  EXPECT_EQ(failure_of([&] { client_.list_models(true, {.stop = source.get_token()}); }).code(),
            tempera::StatusCode::CANCELLED);
  EXPECT_EQ(server_.service.calls().size(), before);
}

TEST_F(ClientCalls, ACallbackEndsTheCallByAStopOrByThrowing) {
  // A stop requested from within on_image: no further callback runs.
  script({images_message({kPngBytes, kJpegBytes}), images_message({kPngBytes})}, grpc::Status::OK, /*holds=*/true);
  std::stop_source source;
  std::vector<std::size_t> seen;
  auto failure = failure_of([&] {
    client_.generate(small_config(), "p",
                     {.call = {.stop = source.get_token()}, .on_image = [&](std::size_t index, std::string) {
                        seen.push_back(index);
                        // Stopping inside the first callback keeps the second image of the same
                        // message from on_image, so seen holds only index 0.
                        source.request_stop();
                      }});
  });
  EXPECT_EQ(failure.code(), tempera::StatusCode::CANCELLED);
  EXPECT_EQ(seen, std::vector<std::size_t>{0});

  // An exception from a callback cancels the call and reaches the caller
  // unchanged, with no "gRPC Error" line.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::ostringstream error_log;
  // The callback's own exception type reaches the caller, not an RpcError.
  EXPECT_THROW(
      client_.generate(small_config(), "p",
                       {.on_image = [](std::size_t, std::string) { throw Refused("full"); }, .error_log = &error_log}),
      Refused);
  EXPECT_EQ(error_log.str(), "");
  // The script from the start of this test keeps the default echo message, and the same client
  // still answers after the thrown exception.
  EXPECT_EQ(client_.echo(), "Tempera stand-in");  // the client goes on
}

TEST_F(ClientCalls, AStreamMessageThatCannotBeParsedFailsTheCall) {
  // The invalid UTF-8 tag makes the second message unparsable; the stream holds afterwards, so
  // only that message can end the call.
  ImageGenerationResponse bad = images_message({kPngBytes});
  bad.add_tags("not UTF-8 \xff");
  script({images_message({kJpegBytes}), bad, images_message({kPngBytes})}, grpc::Status::OK, /*holds=*/true);
  std::ostringstream error_log;
  std::vector<std::size_t> seen;
  auto failure = failure_of([&] {
    client_.generate(
        small_config(), "p",
        {.on_image = [&](std::size_t index, std::string) { seen.push_back(index); }, .error_log = &error_log});
  });
  EXPECT_EQ(failure.code(), tempera::StatusCode::INTERNAL);
  EXPECT_EQ(failure.details(), "a message of the server's stream could not be parsed");
  // The first message's image was delivered before the failure; the third message's never was.
  EXPECT_EQ(seen, std::vector<std::size_t>{0});
  EXPECT_EQ(error_log.str(),
            "gRPC Error: StatusCode.INTERNAL \u2014 a message of the server's stream could not be parsed\n");
}

TEST_F(ClientCalls, ModelsAreTheServersFilesFilteredOrNot) {
  // An empty name and a duplicate show what filtering keeps.
  server_.service.set_script({.files = {"sd_xl.ckpt", "clip_l.ckpt", "", "QWEN.ckpt", "sd_xl.ckpt"}});
  // The default list drops clip_l.ckpt and QWEN.ckpt but keeps order, the empty name and the
  // duplicate.
  EXPECT_EQ(client_.list_models(), (std::vector<std::string>{"sd_xl.ckpt", "", "sd_xl.ckpt"}));
  EXPECT_EQ(client_.list_models(false),
            (std::vector<std::string>{"sd_xl.ckpt", "clip_l.ckpt", "", "QWEN.ckpt", "sd_xl.ckpt"}));
  EchoRequest sent;
  // list_models asks through Echo with the name "models".
  sent.ParseFromString(server_.service.calls().back().request);
  EXPECT_EQ(sent.name(), "models");

  // A reply with a text that is not UTF-8 cannot be parsed, and says so.
  server_.service.set_script({.files = {"bad\xff.ckpt"}});
  // Both calls read the same Echo reply, so both fail with the same message.
  for (const auto& call : std::vector<std::function<void()>>{[&] { client_.list_models(); }, [&] { client_.echo(); }}) {
    auto failure = failure_of(call);
    EXPECT_EQ(failure.code(), tempera::StatusCode::INTERNAL);
    EXPECT_EQ(failure.details(), "the server's Echo reply could not be parsed");
  }
}

}  // namespace client_calls_test
