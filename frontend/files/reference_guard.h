// The reference guard: a reference image is accepted only from under a
// temporary directory (see temp_files.h for the roots).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tp {

// Judges the request's reference path. The text test: the path, home
// expanded, made absolute and normalised by text alone, must lie under a
// root. When something exists at the path, the location it resolves to with
// every symbolic link followed must also lie under a root (each root taken
// with its links resolved too), so that a link placed in a shared temporary
// directory cannot lead elsewhere. Returns the path to read the image from
// (the resolved one when something exists there, else `path` unchanged), or
// nullopt when the path is refused.
std::optional<std::string> guard_reference_path(std::string_view path);
// The same with `temp_dir` in the place of the system temporary directory.
std::optional<std::string> guard_reference_path(std::string_view path, const std::string& temp_dir);

}  // namespace tp
