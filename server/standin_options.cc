/*
 * Turns the command line into StandinOptions by looking each argument up in the kOptions table.
 * Each entry's apply function parses its value into the options or the script. Number, status and
 * text-format message values go through shared readers, and every failure reaches the caller as a
 * UsageError thrown by refuse. standin_usage prints from the same table, so the help text and the
 * parser list the same options in the same order.
 */
#include "standin_options.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace standin::standin_options {
namespace {

// Every parse failure passes through here, so main sees only UsageError.
[[noreturn]] void refuse(const std::string& why) { throw UsageError(why); }

// The whole of `text` as a number within [low, high], or a UsageError.
template <typename Number>
Number read_number(std::string_view text, Number low, Number high, const std::string& what) {
  Number value{};
  // from_chars takes no leading spaces or '+'. A value out of the type's range gives an error
  // code. The end check refuses trailing text such as "12ms".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    refuse(what + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
           std::string(text) + "\"");
  }
  return value;
}

// "CODE:MESSAGE": a failing gRPC status code and the status's message.
grpc::Status read_status(const std::string& value, const std::string& what) {
  // The split is at the first colon, so the message may itself contain colons or be empty.
  std::size_t colon = value.find(':');
  if (colon == std::string::npos) refuse(what + " takes CODE:MESSAGE");
  // Codes run from CANCELLED (1) to UNAUTHENTICATED (16), so OK (0) is refused. For example, "5:no
  // such model" gives NOT_FOUND with that message.
  int code = read_number<int>(std::string_view(value).substr(0, colon), grpc::StatusCode::CANCELLED,
                              grpc::StatusCode::UNAUTHENTICATED, what + "'s CODE");
  return {static_cast<grpc::StatusCode>(code), value.substr(colon + 1)};
}

// Keeps the first error of a parse in place of logging it.
class FirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    // The tokenizer counts lines and columns from zero, hence the +1. Later errors are dropped.
    if (text.empty()) text = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  std::string text;
};

// A message in protobuf's text format.
template <typename Message>
Message read_message(const std::string& value, const std::string& what) {
  Message message;
  FirstError error;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&error);
  // The first error's position and text go into the usage message.
  if (!parser.ParseFromString(value, &message)) {
    refuse(what + " takes one " + Message::descriptor()->name() + " in protobuf text format (" + error.text + ")");
  }
  return message;
}

// name is matched exactly, so "--port=80" is an unknown option. apply receives the value, or an
// empty string for a flag.
struct Option {
  std::string_view name;
  std::string_view value;  // the form of its value; empty for a flag
  std::string_view help;
  void (*apply)(StandinOptions& options, const std::string& value);
};

// Table order is the order of the usage text.
constexpr Option kOptions[] = {
    {"--cert", "FILE", "the server's certificate chain, PEM (required)",
     [](StandinOptions& o, const std::string& v) { o.cert_file = v; }},
    {"--key", "FILE", "its private key, PEM (required)",
     [](StandinOptions& o, const std::string& v) { o.key_file = v; }},
    {"--port", "N", "the loopback port to listen on; 0 (the default) picks a free one",
     [](StandinOptions& o, const std::string& v) { o.port = read_number(v, 0, 65535, "--port"); }},
    {"--message", "TEXT", "Echo's message", [](StandinOptions& o, const std::string& v) { o.script.echo_message = v; }},
    {"--file", "NAME", "a model file Echo lists and FilesExist finds (repeatable)",
     [](StandinOptions& o, const std::string& v) { o.script.files.push_back(v); }},
    {"--reply", "png|jpeg|tensor", "how GenerateImage sends its pictures (default png)",
     [](StandinOptions& o, const std::string& v) {
       if (v == "png") {
         o.script.reply_format = ReplyFormat::kPng;
       } else if (v == "jpeg") {
         o.script.reply_format = ReplyFormat::kJpeg;
       } else if (v == "tensor") {
         o.script.reply_format = ReplyFormat::kTensor;
       } else {
         refuse("--reply takes png, jpeg or tensor");
       }
     }},
    {"--bulk-images", "COUNT:BYTES", "GenerateImage sends COUNT messages of one image each, a PNG file BYTES long",
     [](StandinOptions& o, const std::string& v) {
       std::size_t colon = v.find(':');
       if (colon == std::string::npos) refuse("--bulk-images takes COUNT:BYTES");
       std::string_view text(v);
       // A COUNT of 0 is accepted, but GenerateImage treats the call as scripted only when the
       // count is above 0.
       o.script.bulk_images.count =
           read_number(text.substr(0, colon), 0, std::numeric_limits<int>::max(), "--bulk-images's COUNT");
       o.script.bulk_images.bytes = read_number(text.substr(colon + 1), std::size_t{0},
                                                std::numeric_limits<std::size_t>::max(), "--bulk-images's BYTES");
     }},
    {"--echo-failure", "CODE:MESSAGE", "Echo fails with this gRPC status",
     [](StandinOptions& o, const std::string& v) { o.script.echo_failure = read_status(v, "--echo-failure"); }},
    {"--files-exist-failure", "CODE:MESSAGE", "FilesExist fails with this gRPC status",
     [](StandinOptions& o, const std::string& v) {
       o.script.files_exist_failure = read_status(v, "--files-exist-failure");
     }},
    {"--files-exist-reply", "TEXT", "FilesExist answers with this FileExistenceResponse (protobuf text format)",
     [](StandinOptions& o, const std::string& v) {
       o.script.files_exist_reply = read_message<FileExistenceResponse>(v, "--files-exist-reply");
     }},
    {"--files-exist-delay", "MS", "FilesExist answers only after MS milliseconds",
     [](StandinOptions& o, const std::string& v) {
       // Delays, like the step delay and stall below, range from 0 to 3600000 ms, which is one
       // hour.
       o.script.files_exist_delay = std::chrono::milliseconds(read_number(v, 0, 3600000, "--files-exist-delay"));
     }},
    {"--generate-reply", "TEXT",
     "GenerateImage sends this ImageGenerationResponse (protobuf text format) in place of its own; "
     "repeatable, sent in order",
     [](StandinOptions& o, const std::string& v) {
       // The list is engaged on the first --generate-reply, and its presence alone makes
       // GenerateImage scripted.
       if (!o.script.generate_replies) o.script.generate_replies.emplace();
       o.script.generate_replies->push_back(read_message<ImageGenerationResponse>(v, "--generate-reply"));
     }},
    {"--generate-status", "CODE:MESSAGE", "GenerateImage ends its scripted replies with this gRPC status",
     [](StandinOptions& o, const std::string& v) { o.script.generate_status = read_status(v, "--generate-status"); }},
    {"--hold", "echo|generate",
     "the method holds its calls open (after GenerateImage's scripted replies) until they are cancelled "
     "(repeatable)",
     [](StandinOptions& o, const std::string& v) {
       // Each use sets one hold, so giving both values needs two --hold options.
       if (v == "echo") {
         o.script.echo_holds = true;
       } else if (v == "generate") {
         o.script.generate_holds = true;
       } else {
         refuse("--hold takes echo or generate");
       }
     }},
    {"--previews", "", "GenerateImage sends a preview with every sampling step",
     [](StandinOptions& o, const std::string&) { o.script.previews = true; }},
    {"--downloads", "N", "GenerateImage first sends N model download messages (after one download size)",
     [](StandinOptions& o, const std::string& v) { o.script.downloads = read_number(v, 0, 1000, "--downloads"); }},
    {"--step-delay", "MS", "GenerateImage waits MS milliseconds before each sampling step",
     [](StandinOptions& o, const std::string& v) {
       o.script.step_delay = std::chrono::milliseconds(read_number(v, 0, 3600000, "--step-delay"));
     }},
    {"--stall", "MS", "GenerateImage sends nothing for MS milliseconds before its images",
     [](StandinOptions& o, const std::string& v) {
       o.script.stall = std::chrono::milliseconds(read_number(v, 0, 3600000, "--stall"));
     }},
    {"--images", "N", "GenerateImage sends N pictures whatever the batch size (1 to 16)",
     [](StandinOptions& o, const std::string& v) { o.script.images = read_number(v, 1, 16, "--images"); }},
    {"--shared-secret", "TEXT", "every request must carry this shared secret",
     [](StandinOptions& o, const std::string& v) { o.script.shared_secret = v; }},
    {"--help", "", "prints this usage and exits", [](StandinOptions& o, const std::string&) { o.help = true; }},
};

}  // namespace
}  // namespace standin::standin_options

namespace standin {

// Options may come in any order. A repeated single-valued option keeps its last value. A value is
// always the next argument, even if it begins with "--".
StandinOptions read_standin_options(int argc, const char* const* argv) {
  StandinOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    // Finds the table entry whose name equals the argument.
    auto option = std::ranges::find(standin_options::kOptions, name, &standin_options::Option::name);
    if (option == std::end(standin_options::kOptions)) standin_options::refuse("unknown option " + std::string(name));
    std::string value;
    if (!option->value.empty()) {
      // An option that needs a value must not be the last argument.
      if (i + 1 >= argc) standin_options::refuse("missing value after " + std::string(name));
      value = argv[++i];
    }
    // apply may itself throw UsageError for a badly formed value.
    option->apply(options, value);
  }
  // The required check runs after the whole line is read, and --help skips it. Unknown options and
  // bad values still throw even with --help.
  if (!options.help && (options.cert_file.empty() || options.key_file.empty())) {
    standin_options::refuse("--cert and --key are required");
  }
  return options;
}

// Each option takes two lines: its form, such as "--port N", then its help indented below.
std::string standin_usage() {
  std::string text = "usage: tempera_standin --cert FILE --key FILE [option VALUE]...\n";
  for (const standin_options::Option& option : standin_options::kOptions) {
    std::string form = std::string(option.name);
    if (!option.value.empty()) form += " " + std::string(option.value);
    text += "  " + form + "\n      " + std::string(option.help) + "\n";
  }
  text += "Prints \"listening on 127.0.0.1:PORT\" once the port is bound, then serves until SIGINT or SIGTERM.\n";
  return text;
}

}  // namespace standin
