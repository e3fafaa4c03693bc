// The stand-in's command line: each option of its table reaches the script
// the service answers by, and a command line it cannot serve is refused with
// a reason; the program prints its usage on --help.
#include "standin_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace standin_options_test {

using standin::StandinOptions;

// Builds an argument vector from strings, with the program name put in front as argv[0], and
// parses it with read_standin_options. The tests drive it in three ways. They check that each
// option lands in its field of the options or of their script. They check that a command line it
// cannot serve throws UsageError whose text begins with a fixed reason. They also run the built
// program itself for its exit status and output. The pointers in argv point into `args`, which is
// left untouched until the parse returns, so they stay valid throughout.
StandinOptions read(std::vector<std::string> args) {
  args.insert(args.begin(), "tempera_standin");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return standin::read_standin_options(static_cast<int>(argv.size()), argv.data());
}

// A command line with the required options and `more`.
StandinOptions read_with_keys(std::vector<std::string> more) {
  // --cert and --key come first because without both every parse is refused with "--cert and --key
  // are required".
  std::vector<std::string> args = {"--cert", "c.pem", "--key", "k.pem"};
  args.insert(args.end(), more.begin(), more.end());
  return read(args);
}

// With only the required options, the port is 0 and generate_replies stays empty, an unset
// optional rather than an empty list.
TEST(StandinOptions, EachOptionReachesTheScript) {
  StandinOptions plain = read_with_keys({});
  EXPECT_EQ(plain.cert_file, "c.pem");
  EXPECT_EQ(plain.key_file, "k.pem");
  EXPECT_EQ(plain.port, 0);
  EXPECT_FALSE(plain.script.generate_replies);

  // --file and --generate-reply are given twice to show that repeats build up in order rather than
  // replace. --hold is also given twice, each time setting its own flag, and --previews takes no
  // value.
  StandinOptions o = read_with_keys({"--port",
                                     "7859",
                                     "--message",
                                     "hi",
                                     "--file",
                                     "a.ckpt",
                                     "--file",
                                     "b.ckpt",
                                     "--reply",
                                     "tensor",
                                     "--bulk-images",
                                     "3:100",
                                     "--echo-failure",
                                     "14:server down",
                                     "--files-exist-failure",
                                     "5:gone",
                                     "--files-exist-reply",
                                     R"(files: "a.ckpt" existences: true)",
                                     "--files-exist-delay",
                                     "900",
                                     "--generate-reply",
                                     R"(generatedImages: "one")",
                                     "--generate-reply",
                                     "scaleFactor: 2",
                                     "--generate-status",
                                     "8:out of room",
                                     "--hold",
                                     "echo",
                                     "--hold",
                                     "generate",
                                     "--previews",
                                     "--downloads",
                                     "2",
                                     "--step-delay",
                                     "100",
                                     "--stall",
                                     "1500",
                                     "--images",
                                     "3"});
  EXPECT_EQ(o.port, 7859);
  EXPECT_EQ(o.script.echo_message, "hi");
  EXPECT_EQ(o.script.files, (std::vector<std::string>{"a.ckpt", "b.ckpt"}));
  EXPECT_EQ(o.script.reply_format, standin::ReplyFormat::kTensor);
  EXPECT_EQ(o.script.bulk_images.count, 3);
  EXPECT_EQ(o.script.bulk_images.bytes, 100u);
  EXPECT_EQ(o.script.files_exist_delay, std::chrono::milliseconds(900));
  ASSERT_TRUE(o.script.echo_failure);
  // CODE is read in gRPC's status code numbering: 14 becomes UNAVAILABLE here, 5 NOT_FOUND and 8
  // RESOURCE_EXHAUSTED below.
  EXPECT_EQ(o.script.echo_failure->error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(o.script.echo_failure->error_message(), "server down");
  ASSERT_TRUE(o.script.files_exist_failure);
  EXPECT_EQ(o.script.files_exist_failure->error_code(), grpc::StatusCode::NOT_FOUND);
  ASSERT_TRUE(o.script.files_exist_reply);
  // The --files-exist-reply text is parsed as protobuf text format into a reply message, so its
  // repeated fields are read by index.
  EXPECT_EQ(o.script.files_exist_reply->files(0), "a.ckpt");
  EXPECT_TRUE(o.script.files_exist_reply->existences(0));
  ASSERT_TRUE(o.script.generate_replies);
  ASSERT_EQ(o.script.generate_replies->size(), 2u);
  // Each --generate-reply becomes one response, kept in the order the options were given.
  EXPECT_EQ((*o.script.generate_replies)[0].generatedimages(0), "one");
  EXPECT_EQ((*o.script.generate_replies)[1].scalefactor(), 2);
  // Unlike the two failures above, generate_status is checked without a presence test, since it is
  // held directly rather than as an optional.
  EXPECT_EQ(o.script.generate_status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(o.script.generate_status.error_message(), "out of room");
  EXPECT_TRUE(o.script.echo_holds);
  EXPECT_TRUE(o.script.generate_holds);
  EXPECT_TRUE(o.script.previews);
  EXPECT_EQ(o.script.downloads, 2);
  EXPECT_EQ(o.script.step_delay, std::chrono::milliseconds(100));
  EXPECT_EQ(o.script.stall, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.script.images, 3);

  // --help on its own is accepted with no --cert or --key, so the required-options check does not
  // refuse a request for help.
  EXPECT_TRUE(read({"--help"}).help);
}

// Each case is the whole command line after the program name, so the first two cases check the
// required options themselves.
TEST(StandinOptions, RefusesWhatItCannotServe) {
  const struct {
    std::vector<std::string> args;
    std::string reason;  // the whole reason, or what protobuf's own words follow
  } cases[] = {
      {{}, "--cert and --key are required"},
      {{"--cert", "c.pem"}, "--cert and --key are required"},
      {{"--cert", "c.pem", "--key", "k.pem", "--verbose"}, "unknown option --verbose"},
      {{"--cert", "c.pem", "--key"}, "missing value after --key"},
      {{"--cert", "c.pem", "--key", "k.pem", "--port", "65536"},
       "--port takes a number from 0 to 65535, not \"65536\""},
      {{"--cert", "c.pem", "--key", "k.pem", "--port", "80x"}, "--port takes a number from 0 to 65535, not \"80x\""},
      {{"--cert", "c.pem", "--key", "k.pem", "--reply", "gif"}, "--reply takes png, jpeg or tensor"},
      {{"--cert", "c.pem", "--key", "k.pem", "--bulk-images", "3"}, "--bulk-images takes COUNT:BYTES"},
      {{"--cert", "c.pem", "--key", "k.pem", "--echo-failure", "down"}, "--echo-failure takes CODE:MESSAGE"},
      {{"--cert", "c.pem", "--key", "k.pem", "--echo-failure", "0:fine"},
       "--echo-failure's CODE takes a number from 1 to 16, not \"0\""},
      {{"--cert", "c.pem", "--key", "k.pem", "--generate-reply", "noSuchField: 1"},
       "--generate-reply takes one ImageGenerationResponse in protobuf text format (1:12: "},
      {{"--cert", "c.pem", "--key", "k.pem", "--hold", "files"}, "--hold takes echo or generate"},
      {{"--cert", "c.pem", "--key", "k.pem", "--images", "17"}, "--images takes a number from 1 to 16, not \"17\""},
      {{"--cert", "c.pem", "--key", "k.pem", "--step-delay", "-5"},
       "--step-delay takes a number from 0 to 3600000, not \"-5\""},
  };
  // A parse that returns counts as a failure. An exception of any type other than UsageError is
  // not caught here and fails the test as well.
  for (const auto& c : cases) {
    try {
      read(c.args);
      ADD_FAILURE() << c.reason << ": accepted";
    } catch (const standin::UsageError& e) {
      // Only the start of the message is compared, so text that protobuf's parser appends after
      // the position for --generate-reply is not pinned.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.reason)) << e.what();
    }
  }
}

TEST(StandinOptions, TheProgramPrintsItsUsageOrRefuses) {
  // TP_STANDIN_PROGRAM is the path of the built program, and the timeout keeps a hung run from
  // stalling the test.
  testing_support::ProcessResult help =
      testing_support::run_process(TP_STANDIN_PROGRAM, "", {.args = {"--help"}, .timeout_seconds = 60});
  EXPECT_EQ(help.status, 0);
  // The usage printed on --help must be exactly the text that standin_usage returns, with nothing
  // on the error stream.
  EXPECT_EQ(help.out, standin::standin_usage());
  EXPECT_EQ(help.err, "");

  testing_support::ProcessResult refused =
      testing_support::run_process(TP_STANDIN_PROGRAM, "", {.args = {"--cert"}, .timeout_seconds = 60});
  // A refused command line exits with status 2 and prints nothing on standard output. A --help run
  // exits with 0.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  // The reason on the error stream is preceded by the program name and followed by a pointer to
  // --help, ending in a newline.
  EXPECT_EQ(refused.err, "tempera_standin: missing value after --cert (--help lists the options)\n");
}

}  // namespace standin_options_test
