// Path text operations: home expansion and lexical normalisation. None of
// them consults the file system beyond the user database.
#pragma once

#include <string>
#include <string_view>

namespace tempera {

// A leading "~" alone or before the first "/" becomes the home directory
// (HOME, else the user database); a leading "~name" becomes that user's home
// directory. Other paths, and "~name" for an unknown user, stay unchanged.
std::string expand_home(std::string_view path);

// `path` joined to the working directory when it is relative, then
// normalised by text alone: runs of "/" collapse (a path that begins with
// exactly two keeps both), "." components go, ".." removes the component
// before it (at the root it is dropped), no trailing "/". Throws
// tempera::Error when the working directory cannot be read.
std::string absolute_normal_path(std::string_view path);

// The normal form in which paths are shown: runs of "/" collapsed (two
// leading kept), "." components and any trailing "/" dropped; ".." stays.
std::string display_path(std::string_view path);

// True when `path` equals `root` or continues it after a "/" (for a root
// ending in "/", when it begins with it). Both are normal absolute paths.
bool path_is_under(std::string_view path, std::string_view root);

}  // namespace tempera
