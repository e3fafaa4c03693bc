// The cause that the library's errors give for each main kind of failure,
// which a caller (the front end) turns into its own answer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "big_buffer.h"
#include "isolated_call.h"
#include "picture.h"
#include "support/certificates.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/generation_result.h"
#include "tempera/image_codec.h"
#include "tempera/image_file.h"
#include "tempera/nnc_tensor.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/file_io.h"

namespace error_cause_test {

using tempera::ErrorCause;

// The cause of the tempera::Error that `fails` throws; unspecified, and a
// test failure, when it throws none.
ErrorCause cause_of(const std::function<void()>& fails) {
  // Runs `fails` once. Only a tempera::Error is caught here, so any other exception leaves
  // cause_of and reaches the calling test.
  try {
    fails();
  } catch (const tempera::Error& e) {
    return e.cause();
  }
  // Reached only when `fails` returned without throwing.
  ADD_FAILURE() << "nothing was thrown";
  return ErrorCause::unspecified;
}

// cause_of(fails) in a child process whose file descriptors are all taken
// (RLIMIT_NOFILE 0 while `fails` runs), so that whatever it opens fails
// with EMFILE.
ErrorCause cause_without_descriptors(const std::function<void()>& fails) {
  // UndefinedBehaviorSanitizer checks the type of the first Error it meets
  // through a pipe of its own, which the child could not open; an Error met
  // here first spares the child that.
  cause_of([] { tempera::read_file(""); });
  // The descriptor limit and its exhaustion happen only in the forked child, so the test process
  // keeps its own descriptors for the calls that follow.
  const pid_t child = ::fork();
  if (child == 0) {
    // The limit is read first so that the hard limit can be kept as it was while only the soft
    // limit drops to 0.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit none{0, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &none);
    // The value 100 marks "no tempera::Error": it stays when `fails` returns or throws anything
    // else. The cause travels back as the exit status, which carries only 0..255, so every
    // ErrorCause value must fit there and differ from 100.
    int cause = 100;
    try {
      fails();
    } catch (const tempera::Error& e) {
      cause = static_cast<int>(e.cause());
    } catch (...) {
    }
    ::_exit(cause);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // A child that was killed, or that exited with the marker 100, fails here. The status read on
  // the next line is then meaningless.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 100) << "the child threw no tempera::Error";
  return static_cast<ErrorCause>(WEXITSTATUS(status));
}

// Each case builds its failure inside a lambda, so the throw happens under cause_of and not while
// the table is built.
TEST(ErrorCause, EachKindOfFailureSaysItsCause) {
  testing_support::TempDir dir;
  const auto& pki = testing_support::test_pki();
  testing_support::write_text_file(dir / "no_pem.txt", "not a certificate\n");
  // The directory serves as an unreadable trust file, as a file that cannot be read as text, and
  // as a target that cannot be written.
  std::filesystem::create_directory(dir / "a_directory");
  tempera::RgbImage picture(8, 8);
  // Mid-grey bytes give a valid picture whose tensor decodes. In the "a decoding stopped" case,
  // only the stop token can then make the decoding fail.
  std::fill_n(picture.data(), picture.size_bytes(), std::uint8_t{128});
  const std::string tensor = standin::encode_tensor_reply(picture);
  std::stop_source stopped;
  // The stop is requested before any call, so each call given this token starts already stopped.
  stopped.request_stop();
  const int closed_port = testing_support::unused_port();

  struct Case {
    const char* what;
    std::function<void()> fails;
    ErrorCause cause;
  } cases[] = {
      {"a reference image that is not there",
       [&] {
         // The port is closed as well, yet not_found is expected, so the missing reference image
         // has to be the failure that is reported.
         tempera::TemperaClient client("127.0.0.1", closed_port, pki.ca_file);
         client.generate({}, "", {.image_path = (dir / "missing.png").string()});
       },
       ErrorCause::not_found},
      {"bytes that are no picture", [] { tempera::decode_image("not a picture"); }, ErrorCause::invalid_input},
      {"a broken PNG", [] { tempera::decode_image(std::string("\x89PNG\r\n\x1a\n", 8) + "broken"); },
       ErrorCause::invalid_input},
      {"a broken tensor", [] { tempera::nnc_tensor_to_image(std::string(100, 'x'), {}); }, ErrorCause::invalid_input},
      {"a setting out of range", [] { tempera::build_config_flatbuffer({.seed = -1}); }, ErrorCause::invalid_input},
      {"an image index out of range", [&] { tempera::GenerationResult{}.save((dir / "none.png").string(), -1, false); },
       ErrorCause::invalid_input},
      {"an output extension that names no format",
       [&] { tempera::write_image_file(dir / "out.tiff", tempera::RgbImage(2, 2)); }, ErrorCause::invalid_input},
      {"a file that cannot be read", [&] { tempera::read_file(dir / "missing.txt"); }, ErrorCause::file_access},
      {"a directory where a file is written", [&] { tempera::write_file(dir / "a_directory", "x"); },
       ErrorCause::file_access},
      {"no memory for a buffer", [] { std::free(tempera::allocate_big(SIZE_MAX)); }, ErrorCause::resource},
      {"no memory for the decoding process",
       [] {
         // The work itself returns 0 at once; only the SIZE_MAX / 2 memory asked of the isolated
         // process is meant to be refused.
         auto work = [](void*) { return 0; };
         tempera::run_isolated(work, nullptr, SIZE_MAX / 2, tempera::IsolationLimits{});
       },
       ErrorCause::resource},
      {"a trust file that cannot be read",
       [&] { tempera::TemperaClient("127.0.0.1", 1, dir / "a_directory")._connect(); }, ErrorCause::trust},
      {"a trust file without a certificate",
       [&] { tempera::TemperaClient("127.0.0.1", closed_port, dir / "no_pem.txt").echo(); }, ErrorCause::trust},
      {"a server that is not there", [&] { tempera::TemperaClient("127.0.0.1", closed_port, pki.ca_file).echo(); },
       ErrorCause::remote},
      {"a call stopped before it starts",
       [&] { tempera::TemperaClient("127.0.0.1", closed_port, pki.ca_file).echo("", {.stop = stopped.get_token()}); },
       ErrorCause::stopped},
      {"a call whose timeout has passed",
       [&] {
         // A zero timeout is expected to count as stopped, just as a stop token does, and not as
         // remote.
         tempera::TemperaClient("127.0.0.1", closed_port, pki.ca_file).echo("", {.timeout = std::chrono::seconds(0)});
       },
       ErrorCause::stopped},
      {"a decoding stopped", [&] { tempera::nnc_tensor_to_image(tensor, {}, stopped.get_token()); },
       ErrorCause::stopped},
      {"a write stopped", [&] { tempera::write_file(dir / "stopped.txt", "x", stopped.get_token()); },
       ErrorCause::stopped},
  };
  // c.what names the case in the failure message, since all cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(cause_of(c.fails), c.cause) << c.what;
}

// Running out of descriptors is reported as resource both when opening a file to read and when
// opening one to write.
TEST(ErrorCause, NoFileDescriptorLeftIsAResourceRefused) {
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "file.txt", "text");
  EXPECT_EQ(cause_without_descriptors([&] { tempera::read_file(dir / "file.txt"); }), ErrorCause::resource);
  EXPECT_EQ(cause_without_descriptors([&] { tempera::write_file(dir / "out.txt", "x"); }), ErrorCause::resource);
}

}  // namespace error_cause_test
