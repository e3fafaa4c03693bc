// The system temporary directory, the roots a reference image may lie
// under, and fresh temporary output files.
#pragma once

#include <string>
#include <vector>

namespace tp {

// The first usable directory among $TMPDIR, $TEMP, $TMP, /tmp, /var/tmp,
// /usr/tmp and the working directory, absolute and normalised; usable means a
// file could be created in it. Found once per process. Throws
// tempera::Error (cause file_access) when none is usable.
const std::string& system_temp_dir();

// The system temporary directory, "/tmp" and "~/Library/Caches" (home
// expanded), each absolute and normalised, in this order.
std::vector<std::string> temp_roots();
// The same with `temp_dir` in the place of the system temporary directory.
std::vector<std::string> temp_roots(const std::string& temp_dir);

// Creates a new empty file "tpgen_XXXXXXXX.png" (X from a-z, 0-9 and "_")
// in the system temporary directory, exclusively and readable and writable
// by its owner only, closes it and returns its absolute path. Throws
// tempera::Error when no file can be created, its cause as
// tempera::file_failure_cause gives it.
std::string create_temp_output_file();
// The same in `directory`.
std::string create_temp_output_file(const std::string& directory);

}  // namespace tp
