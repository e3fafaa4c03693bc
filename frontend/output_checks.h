// The checks an output path passes before anything is made for it: the run
// creates no directory and no file for a request that fails them.
#pragma once

#include <string>

namespace tp {

// Checks `path` (home-expanded) as the target of image 0, creating nothing.
// Throws Failure ("output", field "output_path"):
//   - when something exists at the path: it is a directory, or neither it
//     nor its directory takes a write;
//   - otherwise: the nearest existing ancestor of its directory is no
//     directory, or one this process cannot create entries in.
// The checks of the path's name (its extension) belong here too, ahead of
// the directory's.
void check_output_path(const std::string& path);

}  // namespace tp
