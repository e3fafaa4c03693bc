// Faults that only a process shows, one table each: an answer that cannot be
// delivered, closed standard descriptors, a disk that fills while a file is
// saved, references that are no regular files (and the memory the run took),
// too few file descriptors. Names that hold NUL and long request lines are
// tested in process (front_end_test.cc, frontend_intake_test.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "support/directory_names.h"
#include "support/failure_answers.h"
#include "support/image_replies.h"
#include "support/output_lines.h"
#include "support/process.h"
#include "support/program_copies.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/test_constants.h"
#include "tempera_internal/file_io.h"

namespace program_faults_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::failure_line;
using testing_support::images_message;
using testing_support::names_in;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::request_line;
using testing_support::RunningStandin;
using testing_support::TempDir;

// One run's world: a working directory and TMPDIR of its own.
class World {
 public:
  World() { fs::create_directories(tmp()); }

  const fs::path& base() const { return base_.path(); }
  fs::path tmp() const { return base_ / "tmp"; }

  ProcessResult run(const std::string& input, ProcessOptions options = {}) const {
    options.env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"HOME", base().string()}, {"TMPDIR", tmp().string()}};
    options.cwd = base();
    return testing_support::run_process(testing_support::program(), input, options);
  }

 private:
  TempDir base_;
};

// The last line of standard output, parsed; an empty object when there is
// no JSON line (a failure already).
json last_response(const ProcessResult& result) {
  EXPECT_TRUE(result.out.ends_with("\n")) << result.out << result.err << " signal " << result.signal;
  json response = json::parse(testing_support::last_line(result.out), nullptr, false);
  return response.is_object() ? response : json::object();
}

std::string unwritable(const std::string& reason) {
  return "tp_grpc_client error: cannot write the response: " + reason + "\n";
}

TEST(DeliveryFaults, AnAnswerThatCannotBeDeliveredEndsInFailure) {
  RunningStandin server;
  World world;
  const std::string probe = request_line({{"op", "test"}}, server.port());
  const std::string unknown = "{\"op\": \"nope\"}\n";
  const std::string generic = request_line({{"op", "generate"}, {"config", 5}}, server.port());

  enum class Output { kFullDisk, kReaderGone, kClosed };
  struct Case {
    const char* name;
    std::string input;
    Output output;
    std::string err;
  } cases[] = {
      {"a success to a full disk", probe, Output::kFullDisk, unwritable("No space left on device")},
      {"a failure to a full disk", unknown, Output::kFullDisk, unwritable("No space left on device")},
      {"the generic handler's failure to a full disk", generic, Output::kFullDisk,
       unwritable("No space left on device")},
      {"a success to a reader that has gone", probe, Output::kReaderGone, unwritable("Broken pipe")},
      {"output closed at start", probe, Output::kClosed, unwritable("standard output is closed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    int fds[2] = {-1, -1};
    if (c.output == Output::kFullDisk) fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (c.output == Output::kReaderGone) {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    }
    if (fds[0] >= 0) close(fds[0]);
    if (c.output == Output::kClosed) options.closed_fds = {1};
    options.stdout_fd = fds[1];
    ProcessResult result = world.run(c.input, options);
    if (fds[1] >= 0) close(fds[1]);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    if (c.output == Output::kClosed) {
      EXPECT_EQ(result.unread, c.input);  // nothing was read
    }
  }
  EXPECT_EQ(server.service.calls().size(), 2u);  // the closed output made no call
  EXPECT_TRUE(fs::is_empty(world.tmp()));
}

TEST(DeliveryFaults, ClosedInputAndErrorAreTakenAsEmpty) {
  RunningStandin server;
  World world;
  const std::string probe = request_line({{"op", "test"}}, server.port());
  struct Case {
    std::vector<int> closed;
    std::string input, out;
    int status;
  } cases[] = {
      {{0}, probe, failure_line("No input on stdin"), 1},
      {{2}, probe, "{\"success\": true}\n", 0},
      {{0, 2}, probe, failure_line("No input on stdin"), 1},
      {{2},
       request_line({{"op", "generate"}, {"config", 5}}, server.port()),
       failure_line("config must be an object, got 5"),
       1},
  };
  for (const auto& c : cases) {
    ProcessResult result = world.run(c.input, {.closed_fds = c.closed});
    EXPECT_EQ(result.out, c.out) << c.input;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
  }
}

// A tmpfs of `size` mounted on `directory` in a mount namespace of this
// thread's own, which the programs it starts share; unavailable where the
// system allows no mounts.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& directory, const char* size) : directory_(directory) {
    fs::create_directories(directory);
    mounted_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", directory.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }

 private:
  fs::path directory_;
  bool mounted_ = false;
};

TEST(SaveFaults, AnOldOutputFileSurvivesAFailedSave) {
  RunningStandin server;
  const std::string image = "\x89PNG\r\n\x1a\n" + std::string(600 << 10, 'n');
  server.service.set_script({.generate_replies = std::vector{images_message({image})}});
  std::string old_bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 131 % 251);

  struct Case {
    const char* name;
    std::vector<testing_support::ResourceLimit> limits;
    bool small_disk;     // the output directory is a tmpfs with room for less than both files
    bool through_link;   // output_path is a symbolic link to the old file
    std::string reason;  // empty when the save succeeds
  } cases[] = {
      {"file-size limit", {{RLIMIT_FSIZE, 512 << 10}}, false, false, "File too large"},
      {"file-size limit through a link", {{RLIMIT_FSIZE, 512 << 10}}, false, true, "File too large"},
      {"full disk", {}, true, false, "No space left on device"},
      {"room enough", {}, false, false, ""},
      {"room enough through a link", {}, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    const fs::path dir = world.base() / "out";
    std::optional<SmallTmpfs> disk;
    if (c.small_disk) {
      disk.emplace(dir, "1536k");
      if (!disk->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.name << ": no tmpfs can be mounted here\n";
        continue;
      }
    }
    fs::create_directories(dir);
    const fs::path old = dir / "old.png";
    testing_support::write_text_file(old, old_bytes);
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    if (c.through_link) fs::create_symlink("old.png", dir / "link.png");
    const fs::path output = c.through_link ? dir / "link.png" : old;

    ProcessResult result = world.run(
        request_line({{"op", "generate"}, {"output_path", output.string()}}, server.port()), {.limits = c.limits});
    json response = last_response(result);
    EXPECT_EQ(response["success"], c.reason.empty()) << result.out;
    if (!c.reason.empty()) {
      std::string error = response["error"];
      EXPECT_TRUE(error.ends_with(c.reason)) << error;
      EXPECT_EQ(result.err, "tp_grpc_client error: " + error + "\n");
    }
    EXPECT_EQ(result.status, c.reason.empty() ? 0 : 1);
    EXPECT_TRUE(tempera::read_file(old) == (c.reason.empty() ? image : old_bytes));  // (no megabytes in the log)
    struct stat info {};
    ASSERT_EQ(stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::is_symlink(dir / "link.png"), c.through_link);
    EXPECT_EQ(names_in(dir).size(), c.through_link ? 2u : 1u);  // no new file left beside
  }
}

TEST(SaveFaults, AnOutputPathThatCarriesTheAnswerIsRefusedFirst) {
  // Standard output (and error) is the host's pipe: an image written there
  // would be mixed into the answer. The run refuses it before it generates,
  // and so does the dry run.
  RunningStandin server;
  World world;
  for (const char* path : {"/dev/stdout", "/dev/stderr", "/proc/self/fd/1"}) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(path) + (dry ? " (dry run)" : ""));
      ProcessResult result = world.run(
          request_line({{"protocol", 2}, {"op", "generate"}, {"output_path", path}, {"dry_run", dry}}, server.port()));
      const json answer = last_response(result);
      EXPECT_EQ(answer.value("field", ""), "output_path") << result.out;
      EXPECT_EQ(answer.value("code", ""), "output") << result.out;
      EXPECT_EQ(testing_support::lines_of(result.out).size(), 1u);
    }
  }
  EXPECT_TRUE(server.service.calls().empty());
}

TEST(ReferenceFaults, OnlyARegularFileOfBoundedSizeIsRead) {
  RunningStandin server;
  World world;
  const fs::path fifo = world.tmp() / "fifo.png";
  const fs::path huge = world.tmp() / "huge.png";
  const fs::path directory = world.tmp() / "directory.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);  // sparse: no disk taken
  close(fd);
  fs::create_directory(directory);

  struct Case {
    fs::path path;
    std::string why;
  } cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {huge, "it holds 2147483648 bytes, more than the limit of 536870912 bytes"},
      {directory, "it is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    ProcessResult result = world.run(
        request_line({{"op", "generate"}, {"reference_image_path", c.path.string()}, {"output_path", "o.png"}},
                     server.port()),
        {.timeout_seconds = 20});
    ASSERT_FALSE(result.timed_out) << c.path;
    std::string error = "cannot read '" + c.path.string() + "': " + c.why;
    EXPECT_EQ(result.out, failure_line(error));
    EXPECT_EQ(result.err, "tp_grpc_client error: " + error + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(result.max_rss_kib, 512 << 10) << c.path;  // far below the 2 GiB a whole read would take
  }
  EXPECT_TRUE(server.service.calls().empty());
}

TEST(ResourceFaults, TooFewFileDescriptorsGiveTheUsualFailures) {
  RunningStandin server;
  World world;
  // How many more the program finds depends on what it inherits and on its
  // build (a sanitizer's runtime holds some, the program one for its stop
  // requests); 8 leaves fewer than 5 in both and room for the runtime to
  // work.
  const std::string why = "cannot open a connection: only ";
  const std::string needs = " more files can be opened, and a connection needs 5 (the limit of open files is 8)";
  struct Case {
    std::string op, prefix;
    bool generic;
  } cases[] = {
      {"test", "gRPC connect/test failed: ", false},
      {"models", "Model list failed: ", false},
      {"generate", "", true},
  };
  for (const auto& c : cases) {
    ProcessResult result = world.run(request_line({{"op", c.op}}, server.port()), {.limits = {{RLIMIT_NOFILE, 8}}});
    json response = last_response(result);
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    std::string error = response.value("error", "");
    EXPECT_TRUE(error.starts_with(c.prefix + why) && error.find(needs) != std::string::npos) << error;
    EXPECT_EQ(result.err, c.generic ? "tp_grpc_client error: " + error + "\n" : "");
    EXPECT_EQ(result.status, 1) << "signal " << result.signal;
  }
  EXPECT_TRUE(server.service.calls().empty());
  EXPECT_TRUE(fs::is_empty(world.tmp()));
}

TEST(ResourceFaults, StagedImagesHoldNoDescriptorEach) {
  constexpr std::size_t kImages = 1000;
  RunningStandin server;
  World world;
  server.service.set_script(
      {.generate_replies = std::vector{images_message(std::vector(kImages, testing_support::kPngHeader1x1))}});
  ProcessResult result =
      world.run(request_line({{"protocol", 2}, {"op", "generate"}, {"output_path", "many/out.png"}}, server.port()),
                {.limits = {{RLIMIT_NOFILE, 64}}});
  json response = last_response(result);
  EXPECT_EQ(response["success"], true) << result.out << result.err;
  EXPECT_EQ(response["outputs"].size(), kImages);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(names_in(world.base() / "many").size(), kImages);
}

}  // namespace program_faults_test
