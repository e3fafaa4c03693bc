/*
 * Accepts a reference path only under a temporary root. The path is tested first by text, then,
 * when something exists there, again after realpath resolves every link in both the path and the
 * roots.
 */
#include "files/reference_guard.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "files/temp_files.h"
#include "tempera_internal/paths.h"

namespace tp::reference_guard {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool under_any(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (tempera::path_is_under(path, root)) return true;
  }
  return false;
}

}  // namespace
}  // namespace tp::reference_guard

namespace tp {

std::optional<std::string> guard_reference_path(std::string_view path) {
  return guard_reference_path(path, system_temp_dir());
}

std::optional<std::string> guard_reference_path(std::string_view path, const std::string& temp_dir) {
  std::string expanded = tempera::expand_home(path);
  std::vector<std::string> roots = temp_roots(temp_dir);
  if (!reference_guard::under_any(tempera::absolute_normal_path(expanded), roots)) return std::nullopt;

  struct stat info {};
  // lstat rather than stat, so a dangling link counts as present and is then refused by realpath
  // instead of passing unchanged.
  if (::lstat(expanded.c_str(), &info) != 0) return std::string(path);  // nothing there to resolve
  std::optional<std::string> resolved = reference_guard::real_path(expanded);
  if (!resolved) return std::nullopt;  // a dangling or looping link
  // Roots are resolved as well, so a root that is itself a link still contains the resolved path;
  // a root that cannot be resolved is kept as written.
  for (auto& root : roots) root = reference_guard::real_path(root).value_or(root);
  if (!reference_guard::under_any(*resolved, roots)) return std::nullopt;
  return resolved;
}

}  // namespace tp
