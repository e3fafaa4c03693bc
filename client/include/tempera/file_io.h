// Whole-file reads and writes with failures as tempera::Error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tempera {

// The whole contents of the file. Throws tempera::Error naming the path and
// the system's reason (missing, no permission, a directory, ...).
std::string read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `contents` whole. Throws
// tempera::Error naming the path and the system's reason (no such directory,
// no permission, disk full, ...).
void write_file(const std::filesystem::path& path, std::string_view contents);

// Creates `directory` with every missing ancestor; an existing directory or
// an empty path is fine. Throws tempera::Error naming the directory.
void make_directories(const std::filesystem::path& directory);

// Text of errno, as "No such file or directory".
std::string system_reason(int error_number);

}  // namespace tempera
