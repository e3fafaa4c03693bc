/*
 * Keeps the file names whose lower-cased form contains none of kSkipKeywords, by plain substring
 * search.
 */
#include "model_filter.h"

#include "unicode_text.h"

namespace tp {

bool is_skipped_model(std::string_view file_name) {
  std::string lowered = lower_case(file_name);
  for (std::string_view keyword : kSkipKeywords) {
    // Matching is by substring, so "seg" also skips a name merely containing those letters.
    if (lowered.find(keyword) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> filter_models(const std::vector<std::string>& files) {
  std::vector<std::string> kept;
  for (const auto& name : files) {
    if (!is_skipped_model(name)) kept.push_back(name);
  }
  return kept;
}

}  // namespace tp
