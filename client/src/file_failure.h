// The one form of a failed file operation: "<what> '<path>': <reason>".
#pragma once

#include <filesystem>
#include <string_view>

namespace tempera {

// Throws tempera::Error reading "<what> '<path>': <reason>", the path as
// tempera::quoted_path shows it and the reason as strerror gives it.
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path, int error_number);

}  // namespace tempera
