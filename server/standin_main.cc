// tempera_standin: a stand-in Tempera server on 127.0.0.1 for demonstrations
// and tests.
//
//   tempera_standin --cert FILE --key FILE [--port N] [--message TEXT]
//                   [--file NAME]... [--reply png|jpeg|tensor]
//                   [--bulk-images COUNT:BYTES]
//
// --bulk-images makes GenerateImage answer every request with COUNT
// messages of one image each, BYTES bytes long and PNG only in their first
// eight bytes (for measuring what a client holds).
// Prints "listening on 127.0.0.1:PORT" once the port is bound, then serves
// until it is ended by a signal.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "standin_server.h"
#include "tempera_internal/file_io.h"

namespace {

int usage(const char* why) {
  std::cerr << "tempera_standin: " << why
            << "\nusage: tempera_standin --cert FILE --key FILE [--port N] [--message TEXT] [--file NAME]..."
               " [--reply png|jpeg|tensor] [--bulk-images COUNT:BYTES]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert_file, key_file;
  int port = 0;
  standin::Script script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--cert") {
      cert_file = value;
    } else if (arg == "--key") {
      key_file = value;
    } else if (arg == "--port") {
      try {
        port = std::stoi(value);
      } catch (const std::exception&) {
        return usage("--port takes a number");
      }
    } else if (arg == "--message") {
      script.echo_message = value;
    } else if (arg == "--file") {
      script.files.push_back(value);
    } else if (arg == "--reply") {
      if (value == "png") {
        script.reply_format = standin::ReplyFormat::kPng;
      } else if (value == "jpeg") {
        script.reply_format = standin::ReplyFormat::kJpeg;
      } else if (value == "tensor") {
        script.reply_format = standin::ReplyFormat::kTensor;
      } else {
        return usage("--reply takes png, jpeg or tensor");
      }
    } else if (arg == "--bulk-images") {
      std::size_t colon = value.find(':');
      try {
        script.bulk_images.count = std::stoi(value.substr(0, colon));
        script.bulk_images.bytes = std::stoull(value.substr(colon == std::string::npos ? value.size() : colon + 1));
      } catch (const std::exception&) {
        return usage("--bulk-images takes COUNT:BYTES");
      }
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (cert_file.empty() || key_file.empty()) return usage("--cert and --key are required");

  // Blocked before gRPC starts its threads, so that only sigwait() sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    standin::StandinService service(std::move(script));
    standin::StandinServer server(service, tempera::read_file(cert_file), tempera::read_file(key_file), port);
    std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.shutdown();
    server.wait();
  } catch (const std::exception& e) {
    std::cerr << "tempera_standin: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
