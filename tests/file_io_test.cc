// Whole-file writes that replace, reads that look first, and how error texts
// quote what came from outside.
#include "tempera_internal/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/directory_names.h"
#include "support/temp_dir.h"
#include "support/thrown_messages.h"
#include "tempera/error.h"
#include "tempera_internal/quoted_text.h"

namespace file_io_test {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::TempDir;

// Permission bits plus setuid, setgid and sticky (07777), without the file type. stat follows
// links, so a link reports its target's mode.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The message of a thrown tempera::Error, or "(no failure)" when none comes back, so a call that
// succeeds shows up in the comparison.
std::string message_of(const std::function<void()>& call) {
  return testing_support::thrown_message<tempera::Error>(call).value_or("(no failure)");
}

TEST(WriteFile, ReplacesRegularFilesAndFollowsLinks) {
  // With umask 027, a new file made with mode 0666 gets 0666 & ~027 = 0640, the mode the new-file
  // cases expect. The old mask is put back at the end.
  const mode_t umask_before = umask(027);
  // Each case prepares a directory, writes "new" to `written`, then checks which file holds it,
  // its mode and every name left, so no stray file beside the target goes unseen.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string written;  // the path given to write_file
    std::string lands;    // the file that then holds the contents
    mode_t mode;
    std::vector<std::string> names;  // what the directory holds afterwards
  } cases[] = {
      {"a new file takes 0666 less the umask", [](const TempDir&) {}, "new.png", "new.png", 0640, {"new.png"}},
      {"an old file keeps its mode",
       [](const TempDir& dir) {
         // Longer than "new", so a leftover tail would show in the read-back; 0604 is not a mode
         // the umask would give.
         testing_support::write_text_file(dir / "old.png", "old contents, longer than the new");
         chmod((dir / "old.png").c_str(), 0604);
       },
       "old.png",
       "old.png",
       0604,
       {"old.png"}},
      {"an empty private temporary file stays private",
       [](const TempDir& dir) { close(open((dir / "tpgen_x.png").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); },
       "tpgen_x.png",
       "tpgen_x.png",
       0600,
       {"tpgen_x.png"}},
      {"a link is followed and stays",
       [](const TempDir& dir) {
         // The target sits in a subdirectory and the link is relative. The link must still be a
         // link afterwards, and the new contents land in the target, which keeps mode 0600.
         fs::create_directory(dir / "real");
         testing_support::write_text_file(dir / "real/target.png", "old");
         chmod((dir / "real/target.png").c_str(), 0600);
         fs::create_symlink("real/target.png", dir / "link.png");
       },
       "link.png",
       "real/target.png",
       0600,
       {"link.png", "real"}},
      {"a dangling link makes the file it names",
       [](const TempDir& dir) { fs::create_symlink("made.png", dir / "link.png"); },
       "link.png",
       "made.png",
       0640,
       {"link.png", "made.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    // write_file gets the name as written. The read and the mode check go to `lands`, which
    // differs from it in the link cases.
    tempera::write_file(dir / c.written, "new");
    EXPECT_EQ(tempera::read_file(dir / c.lands), "new");
    EXPECT_EQ(mode_of(dir / c.lands), c.mode);
    EXPECT_EQ(names_in(dir.path()), c.names);
  }
  umask(umask_before);
}

TEST(WriteFile, WritesWhatIsNoRegularFileInPlace) {
  // /dev/null must still be a character device afterwards: the write goes into it and no file
  // takes its place.
  tempera::write_file("/dev/null", "into nothing");
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the writer's open then does not wait
  tempera::write_file(fifo, "through");
  char buffer[16] = {};
  // Exactly 7 bytes, "through"; the zeroed 16-byte buffer ends the string for STREQ.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "through");
  close(reader);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fifo"});
}

TEST(WriteFile, FailuresLeaveNothingBehind) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  // 254 bytes, near the usual 255-byte name limit.
  const std::string long_name = std::string(250, 'n') + ".png";
  tempera::write_file(dir / "sub" / long_name, "fits");  // the new file's name is cut to fit
  EXPECT_EQ(tempera::read_file(dir / "sub" / long_name), "fits");

  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {dir / "missing/x.png", "cannot create '" + (dir / "missing/x.png").string() + "': No such file or directory"},
      {dir / "sub", "cannot create '" + (dir / "sub").string() + "': Is a directory"},
  };
  // A missing parent and a target that is a directory both fail at the create, with strerror's
  // text after the quoted path.
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { tempera::write_file(c.path, "x"); }), c.message);
  // Only sub and the long file remain, so neither failure left a file behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{long_name});
}

TEST(WriteFile, PermissionsHoldAsForAWriteInPlace) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  testing_support::write_text_file(dir / "read_only.png", "kept");
  // At 0444 the write is refused and the old contents stay.
  chmod((dir / "read_only.png").c_str(), 0444);
  EXPECT_EQ(message_of([&] { tempera::write_file(dir / "read_only.png", "new"); }),
            "cannot create '" + (dir / "read_only.png").string() + "': Permission denied");
  EXPECT_EQ(tempera::read_file(dir / "read_only.png"), "kept");

  fs::create_directory(dir / "closed");
  testing_support::write_text_file(dir / "closed/writable.png", "old");
  chmod((dir / "closed").c_str(), 0555);  // no new file can be made beside it
  // The file is writable while its directory is not, and the write still succeeds, in place.
  tempera::write_file(dir / "closed/writable.png", "new");
  EXPECT_EQ(tempera::read_file(dir / "closed/writable.png"), "new");
  // Gives write permission back to the directory, without which its entries could not be removed.
  chmod((dir / "closed").c_str(), 0755);
}

TEST(FileReplacement, NothingChangesUntilTheCommit) {
  TempDir dir;
  testing_support::write_text_file(dir / "old.png", "old");
  chmod((dir / "old.png").c_str(), 0604);
  {
    // Nothing reaches old.png until commit(). Until then the new contents live in a second file in
    // the same directory, as the name count shows.
    tempera::FileReplacement replacement(dir / "old.png");
    replacement.write("first ");
    replacement.close();  // and opened again by name
    replacement.write("part");
    EXPECT_EQ(replacement.contents(), "first part");
    EXPECT_EQ(tempera::read_file(dir / "old.png"), "old");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the new file beside the old one
    // rewrite() drops what was written and starts over, so size() is then 5, the length of
    // "whole".
    replacement.rewrite("whole");
    EXPECT_EQ(replacement.size(), 5u);
    EXPECT_EQ(replacement.contents(), "whole");
    replacement.commit();
  }
  EXPECT_EQ(tempera::read_file(dir / "old.png"), "whole");
  // The replacement keeps the old file's mode, 0604, as write_file does.
  EXPECT_EQ(mode_of(dir / "old.png"), 0604u);

  for (const char* name : {"old.png", "new.png"}) {
    // Destroyed without commit(): old.png keeps "whole", new.png never appears, and each second
    // file is gone.
    tempera::FileReplacement abandoned(dir / name);
    abandoned.write("never seen");
  }
  EXPECT_EQ(tempera::read_file(dir / "old.png"), "whole");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.png"});

  // What is no regular file waits in memory and is written in place.
  tempera::FileReplacement device("/dev/null");
  device.write("into nothing");
  EXPECT_EQ(device.contents(), "into nothing");
  device.commit();

  // The constructor itself fails when the parent is missing, before any write.
  EXPECT_EQ(message_of([&] { tempera::FileReplacement(dir / "missing/x.png"); }),
            "cannot create '" + (dir / "missing/x.png").string() + "': No such file or directory");
}

TEST(FileReplacement, FilesPutInPlaceTogetherCanBeTakenBack) {
  TempDir dir;
  testing_support::write_text_file(dir / "old.png", "old");
  chmod((dir / "old.png").c_str(), 0604);
  // Both passes use the same old.png: first taking both files back, then keeping both.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "taken back");
    {
      tempera::FileReplacement replacing(dir / "old.png");
      tempera::FileReplacement creating(dir / "new.png");
      replacing.write("replaced");
      creating.write("created");
      // Each step runs for both files before the next step starts, so both are written, prepared
      // and put in place before either is kept or taken back.
      for (auto* file : {&replacing, &creating}) file->close();
      for (auto* file : {&replacing, &creating}) file->prepare();
      for (auto* file : {&replacing, &creating}) file->put_in_place();
      EXPECT_EQ(tempera::read_file(dir / "old.png"), "replaced");
      EXPECT_EQ(tempera::read_file(dir / "new.png"), "created");
      if (kept) {
        for (auto* file : {&replacing, &creating}) file->keep();
      } else {
        // Taken back in the reverse of the order they were put in place, and each returns an empty
        // string here. Afterwards new.png is gone and old.png again holds "old".
        EXPECT_EQ(creating.take_back(), "");
        EXPECT_EQ(replacing.take_back(), "");
      }
    }
    // Either way old.png keeps mode 0604.
    EXPECT_EQ(tempera::read_file(dir / "old.png"), kept ? "replaced" : "old");
    EXPECT_EQ(mode_of(dir / "old.png"), 0604u);
    const std::vector<std::string> names =
        kept ? std::vector<std::string>{"new.png", "old.png"} : std::vector<std::string>{"old.png"};
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

namespace file_io_test {

// Lowers the soft limit on file sizes while it lives; a write past it then
// fails with EFBIG rather than raising SIGXFSZ.
class FileSizeLimit {
 public:
  // Saves the current limits, lowers only the soft one, and ignores SIGXFSZ, whose default action
  // would end the process at the first write past the limit.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit lowered = before_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
    signal_before_ = signal(SIGXFSZ, SIG_IGN);
  }
  // Gives back both the limits and the signal's old disposition.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, signal_before_);
  }
  // Not copyable, so the old limits are put back exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t signal_before_ = SIG_DFL;
};

}  // namespace file_io_test

TEST(WriteInPlace, AFailedWriteRestoresTheOldFile) {
  TempDir dir;
  const fs::path old = dir / "old.png";
  const fs::path huge = dir / "huge.png";
  // 100 << 10 is 102400 bytes of 'o'.
  const std::string old_bytes(100 << 10, 'o');
  testing_support::write_text_file(old, old_bytes);
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // 600 << 20 is 629145600 bytes, past the 536870912 bytes that write_in_place's message names as
  // the most it restores.
  ASSERT_EQ(ftruncate(fd, off_t{600} << 20), 0);  // sparse: no disk taken
  close(fd);
  // 600 << 10 is 614400 bytes, past the 524288-byte (512 << 10) limit set below, so each write
  // fails with EFBIG partway through.
  const std::string new_bytes(600 << 10, 'n');
  {
    file_io_test::FileSizeLimit limit(512 << 10);
    // The 102400-byte old file fits under the limit, so it is written back after the failure.
    EXPECT_EQ(message_of([&] { tempera::write_in_place(old, new_bytes); }),
              "cannot write '" + old.string() + "': File too large (the old file was restored)");
    EXPECT_EQ(message_of([&] { tempera::write_in_place(huge, new_bytes); }),
              "cannot write '" + huge.string() +
                  "': File too large (the old file could not be restored: it held more than 536870912 bytes)");
  }
  EXPECT_TRUE(tempera::read_file(old) == old_bytes);  // (no kilobytes in the log)
  tempera::write_in_place(old, "short");
  EXPECT_EQ(tempera::read_file(old), "short");
  // No extra file is left in the directory, whether after the failures or after the successful
  // write.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"huge.png", "old.png"}));
}

TEST(WriteInPlace, AFifoIsNeverWaitedForPastAStop) {
  using namespace std::chrono_literals;
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, the FIFO cannot be opened for writing without waiting, and write_file reports
  // that instead of blocking.
  EXPECT_EQ(message_of([&] { tempera::write_file(fifo, "x"); }),
            "cannot write '" + fifo.string() + "': no process is reading the FIFO");

  // A reader that reads nothing: once the FIFO is full, the write waits for
  // the stop.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The pipe's capacity in bytes. The writer sends twice that, so it must block once the pipe is
  // full.
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  std::stop_source stop;
  std::string message;
  std::thread writer([&] {
    // message is read only after join(), which orders the thread's write before the read.
    message = message_of([&] { tempera::write_file(fifo, std::string(2 * capacity, 'x'), stop.get_token()); });
  });
  const auto bound = std::chrono::steady_clock::now() + 10s;  // never reached when the write works
  int queued = 0;
  // Polls the queued byte count until the pipe is full. The stop comes only then, which shows the
  // write was waiting on a full pipe and had not merely failed to start.
  while (ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  stop.request_stop();
  writer.join();
  EXPECT_EQ(queued, capacity);
  // strerror's text for ECANCELED: the stop ended the wait.
  EXPECT_EQ(message, "cannot write '" + fifo.string() + "': Operation canceled");
  close(reader);
}

TEST(ReadRegularFile, LooksAtTheFileBeforeReadingIt) {
  TempDir dir;
  testing_support::write_text_file(dir / "small", "12345");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang
  fs::create_directory(dir / "directory");
  // A limit equal to the size is allowed; the first case below, with a limit one byte smaller, is
  // refused.
  EXPECT_EQ(tempera::read_regular_file(dir / "small", 5), "12345");

  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string why;
  } cases[] = {
      {dir / "small", 4, "it holds 5 bytes, more than the limit of 4 bytes"},
      {dir / "fifo", 100, "it is a FIFO, not a regular file"},
      {dir / "directory", 100, "it is a directory, not a regular file"},
      {"/dev/null", 100, "it is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    // Each of these paths exists, so the refusal comes from looking at it, with the size or type
    // given after the quoted path.
    EXPECT_EQ(message_of([&] { tempera::read_regular_file(c.path, c.limit); }),
              "cannot read '" + c.path.string() + "': " + c.why);
  }
  // A missing file fails at the open, so the message says "cannot open" rather than "cannot read".
  EXPECT_EQ(message_of([&] { tempera::read_regular_file(dir / "none", 5); }),
            "cannot open '" + (dir / "none").string() + "': No such file or directory");
}

TEST(QuotedText, KeepsAtMostAHundredCodePoints) {
  // kCutMark follows the kept text whenever anything is cut. A text of 100 code points or fewer is
  // returned whole, with no mark.
  const std::string cut = std::string(tempera::kCutMark);
  const std::string hundred(100, 'a');
  // 101 copies of é, each two bytes in UTF-8: 202 bytes, of which the first 200 are the 100 kept
  // code points.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 101; ++i) text += "\u00e9";
    return text;
  }();
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", ""},
      {hundred, hundred},
      {hundred + "b", hundred + cut},
      {accents, accents.substr(0, 200) + cut},                                            // two bytes each
      {std::string(99, 'a') + "\U0001F600x", std::string(99, 'a') + "\U0001F600" + cut},  // cut after a whole emoji
      {std::string(99, 'a') + "\xff\xfe", std::string(99, 'a') + "\xff" + cut},           // a stray byte counts as one
      {std::string(99, 'a') + "\xe2\x82", std::string(99, 'a') + "\xe2" + cut},           // so does a broken character
  };
  // In the last three cases, 99 'a' plus one more unit reach 100. A 4-byte emoji, a stray 0xff, or
  // the lone 0xe2 of a sequence short of its last byte each count as one code point, and the next
  // unit is cut.
  for (const auto& c : cases) EXPECT_EQ(tempera::quoted_text(c.text), c.quoted) << c.text;

  // On Linux, where PATH_MAX is 4096, this path is 4095 bytes, the longest that fits with its
  // terminating NUL, and is quoted whole. One byte more and it is cut like any text, to "/" and 99
  // 'p' before the mark.
  const std::string usable = "/" + std::string(PATH_MAX - 2, 'p');
  EXPECT_EQ(tempera::quoted_path(usable), usable);
  EXPECT_EQ(tempera::quoted_path(usable + "p"), "/" + std::string(99, 'p') + cut);
}

}  // namespace file_io_test
