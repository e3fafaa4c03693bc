// The one form of a failed file operation: "<what> '<path>': <reason>", and
// its cause (file_failure_cause, tempera_internal/file_io.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace tempera {

// Throws tempera::Error reading "<what> '<path>': <reason>", the path as
// tempera::quoted_path shows it and the reason as strerror gives it, with
// file_failure_cause(error_number).
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number);

}  // namespace tempera
