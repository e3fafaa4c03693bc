// The checks an output path passes before anything is made for it: the run
// creates no directory and no file for a request that fails them.
#pragma once

#include <string>

#include "tempera/image_codec.h"

namespace tp {

// Checks `path` (home-expanded) as the target of image 0, creating nothing,
// and gives the format its name asks for (output_format.h): it refuses what
// the save would refuse for the path alone. Symbolic links are followed to
// the file they lead to, as the save follows them. Throws Failure
// ("output", field "output_path"):
//   - when the name's extension names no format the program writes:
//     Unsupported output format ".tiff" (the program writes .png, .jpg, .jpeg and .webp)
//   - when the name ends in "/", "." or "..": it names a directory;
//   - when it leads to the pipe, socket or file of this program's standard
//     output or error (/dev/stdout, say), which carry the answer;
//   - when its links cannot be followed (a loop);
//   - when something exists where they lead: it is a directory or a
//     socket, or this process may not write it (a read-only file, even in a
//     directory it may write);
//   - when a link leads to a file to be made: its directory is missing, no
//     directory or closed to new files (the run makes no directory for a
//     link's target), or only the system can follow the link (to a pipe of
//     /proc/self/fd);
//   - otherwise: the nearest existing ancestor of its directory is no
//     directory (or a link to nothing), or one this process cannot create
//     entries in.
// A FIFO or a device that exists and may be written passes: it is written
// in place.
tempera::ImageFormat check_output_path(const std::string& path);

}  // namespace tp
