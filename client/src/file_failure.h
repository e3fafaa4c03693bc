// The one form of a failed file operation: "<what> '<path>': <reason>", and
// its cause.
#pragma once

#include <filesystem>
#include <string_view>

#include "tempera/error.h"

namespace tempera {

// The cause of a failure that the system gave as `error_number`: resource
// when the machine ran out of memory or file descriptors (ENOMEM, EMFILE,
// ENFILE, ENOBUFS), stopped for ECANCELED (what a stop request ends a write
// with), file_access for the rest (ENOSPC included: the file's place is full).
ErrorCause file_failure_cause(int error_number);

// Throws tempera::Error reading "<what> '<path>': <reason>", the path as
// tempera::quoted_path shows it and the reason as strerror gives it, with
// file_failure_cause(error_number).
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number);

}  // namespace tempera
