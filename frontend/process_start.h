// What the process settles before anything else runs: signals that would end
// it without an answer, and the three standard descriptors.
#pragma once

namespace tp {

struct ProcessStart {
  bool output_was_closed = false;  // descriptor 1 was not open at start
};

// Ignores SIGPIPE (a reader that has gone becomes the write error EPIPE) and
// SIGXFSZ (a file-size limit becomes the write error EFBIG), and opens
// /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// descriptor opened later (a socket, an output file) takes one of their
// places. One that holds an anonymous inode (an eventfd) counts as closed: a
// static initializer made it in the place of a closed descriptor before
// main. Call it first in main, before any other descriptor is opened.
ProcessStart prepare_process();

}  // namespace tp
