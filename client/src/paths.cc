/*
 * Path helpers that work on strings alone. expand_home resolves a leading ~ or ~user through HOME
 * or the password database; absolute_normal_path prefixes the working directory and folds "." and
 * ".."; display_path only drops empty and "." parts; path_is_under tests a prefix at a component
 * boundary.
 */
#include "tempera_internal/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "file_failure.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"

namespace tempera::paths {
namespace {

// The home directory of `user` (the current user when empty); false when
// there is none.
bool lookup_home(const std::string& user, std::string& home) {
  if (user.empty()) {
    // HOME is used only for the current user; a named user always goes through the password
    // database.
    if (const char* env = std::getenv("HOME")) {
      home = env;
      return true;
    }
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no fixed limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                          : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small; it doubles until it reaches 1 MiB, after which the
    // lookup fails.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return false;
    home = found->pw_dir;
    return true;
  }
}

struct Split {
  std::string prefix;  // "", "/" or "//"
  std::vector<std::string_view> parts;
};

Split split_path(std::string_view path, bool resolve_parents) {
  Split split;
  // Exactly two leading slashes are kept as "//", while three or more count as one root; e.g.
  // "//net/a" keeps "//", and "///a" becomes "/a".
  if (path.starts_with("//") && !path.starts_with("///")) {
    split.prefix = "//";
  } else if (path.starts_with("/")) {
    split.prefix = "/";
  }
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." removes the part before it; in a relative path, a leading ".." stays, e.g. "../a/../b"
    // becomes "../b".
    if (resolve_parents && part == "..") {
      if (!split.parts.empty() && split.parts.back() != "..") {
        split.parts.pop_back();
        continue;
      }
      if (!split.prefix.empty()) continue;  // ".." at the root stays at the root
    }
    split.parts.push_back(part);
  }
  return split;
}

std::string join(const Split& split) {
  std::string out = split.prefix;
  for (std::size_t k = 0; k < split.parts.size(); ++k) {
    if (k) out += '/';
    out += split.parts[k];
  }
  // An empty result, e.g. from "a/..", becomes ".".
  if (out.empty()) out = ".";
  return out;
}

}  // namespace
}  // namespace tempera::paths

namespace tempera {

std::string expand_home(std::string_view path) {
  if (!path.starts_with("~")) return std::string(path);
  std::size_t slash = path.find('/');
  // rest keeps its slash: "~bob/x" gives user "bob" and rest "/x"; a bare "~" gives an empty user,
  // which means the current user.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string user(path.substr(1, (slash == std::string_view::npos ? path.size() : slash) - 1));
  std::string home;
  if (!paths::lookup_home(user, home)) return std::string(path);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes are trimmed above, so "/home/u/" plus "/x" gives "/home/u/x"; an empty home
  // with an empty rest gives "/".
  std::string expanded = home + std::string(rest);
  return expanded.empty() ? "/" : expanded;
}

std::string absolute_normal_path(std::string_view path) {
  std::string joined;
  if (!path.starts_with("/")) {
    std::vector<char> buffer(4096);
    // ERANGE means the working directory is longer than the buffer, so the buffer doubles and the
    // call repeats.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) {
        throw Error("cannot read the working directory: " + system_reason(errno), file_failure_cause(errno));
      }
      buffer.resize(buffer.size() * 2);
    }
    joined = std::string(buffer.data()) + "/" + std::string(path);
    path = joined;
  }
  return paths::join(paths::split_path(path, true));
}

std::string display_path(std::string_view path) { return paths::join(paths::split_path(path, false)); }

bool path_is_under(std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (!path.starts_with(root)) return false;
  // Path is longer than root here, so the index is valid; e.g. root "/a" holds "/a/b" but not
  // "/ab", and root "/" holds any absolute path.
  return root.ends_with("/") || path[root.size()] == '/';
}

}  // namespace tempera
