// What a killed run leaves beside its outputs, and its removal by a later
// run. The files a run keeps only while it runs carry the id of the process
// that made them: the new files not yet put in place
// (".<name>.tp-<pid>-XXXXXX", tempera_internal/file_io.h) and the second
// names that image events give (".tpview_<pid>_XXXXXXXX<ext>"). A run
// removes them itself however it ends, a kill aside.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tp {

// How long a file of a dead process stays before a later run removes it.
inline constexpr std::chrono::seconds kLitterAge{60};

// ".tpview_<pid>_", the start of the names of this process's view links.
std::string view_name_prefix();

// Removes from `directory` (the working directory when empty) every regular
// file whose name has one of the two forms above, whose process is gone and
// whose contents were last changed more than kLitterAge ago. A symbolic link
// is never followed or removed, and any other name is left alone. Each
// directory is looked at once per process; never throws (a file that cannot
// be removed stays).
void remove_litter(const std::filesystem::path& directory);

}  // namespace tp
