// The output writer: lines whole through any descriptor, the library's text
// lines through the same writer, and a stop request that ends a wait for a
// reader that takes no more.
#include "line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "interruption.h"
#include "line_stream.h"
#include "support/descriptor_reads.h"

namespace tp {
namespace line_writer_test {

// A pipe whose buffer is full; its writing end blocks again.
void fill(int write_fd) {
  int flags = fcntl(write_fd, F_GETFL);
  fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
  std::string block(65536, 'f');
  while (write(write_fd, block.data(), block.size()) > 0) {
  }
  fcntl(write_fd, F_SETFL, flags);
}

TEST(LineWriter, LibraryLinesAndResponsesShareOneWriterInOrder) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Interruption interruption;
  LineWriter out(fds[1], interruption.wake_fd());
  {
    LineStream log(out);
    log << "gRPC Error: " << 14 << std::endl;
    ASSERT_TRUE(out.write_line(std::string(3 * PIPE_BUF, 'x') + "\n"));  // in parts
    log << "no line feed";
  }
  close(fds[1]);
  EXPECT_EQ(testing_support::read_to_end(fds[0]),
            "gRPC Error: 14\n" + std::string(3 * PIPE_BUF, 'x') + "\nno line feed");
  close(fds[0]);
}

TEST(LineWriter, AStopEndsTheWaitForAReaderThatTakesNoMore) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fill(fds[1]);
  Interruption interruption;
  LineWriter out(fds[1], interruption.wake_fd());
  interruption.request(SIGTERM);
  EXPECT_FALSE(out.write_line("{\"event\": \"image\", \"index\": 0}\n"));
  EXPECT_EQ(out.reason(), "the output takes no more and the run was stopped");
  EXPECT_FALSE(out.write_line("later\n"));  // the writer stays broken

  // A descriptor that takes the line still gets it after the stop.
  int other[2];
  ASSERT_EQ(pipe2(other, O_CLOEXEC), 0);
  LineWriter taken(other[1], interruption.wake_fd());
  EXPECT_TRUE(taken.write_line("{\"success\": false}\n"));
  close(other[1]);
  EXPECT_EQ(testing_support::read_to_end(other[0]), "{\"success\": false}\n");
  for (int fd : {fds[0], fds[1], other[0]}) close(fd);
}

TEST(LineWriter, FailuresBreakTheWriter) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  LineWriter out(full);
  LineStream log(out);
  log << "gRPC Error" << std::endl;
  EXPECT_TRUE(log.bad());
  EXPECT_EQ(out.reason(), "No space left on device");
  EXPECT_FALSE(out.write_line("{}\n"));
  close(full);
}

}  // namespace line_writer_test
}  // namespace tp
