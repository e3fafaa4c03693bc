// What a directory holds, by name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The names of the entries of `directory`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

}  // namespace testing_support
