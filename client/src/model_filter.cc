#include "tempera/model_filter.h"

#include <algorithm>

namespace tempera::model_filter {
namespace {

// The parts of the Unicode lower-case form that a keyword can match. The
// keywords are ASCII, so only the ASCII runs of the lower-cased name count.
// Two characters outside ASCII lower-case into ASCII letters: U+0130 (into
// "i" and U+0307) and the Kelvin sign U+212A (into "k"). Every other
// character's lower-case form is ASCII exactly when the character is, so the
// rest is left as it is: its ASCII runs are those of the lower-cased name.
std::string fold_for_matching(std::string_view name) {
  static constexpr std::string_view kCapitalIWithDot = "\xC4\xB0", kKelvin = "\xE2\x84\xAA";
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::string_view rest = name.substr(i);
    if (rest.starts_with(kCapitalIWithDot)) {
      folded += "i\xCC\x87";
      i += kCapitalIWithDot.size();
    } else if (rest.starts_with(kKelvin)) {
      folded += 'k';
      i += kKelvin.size();
    } else {
      char c = name[i++];
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return folded;
}

}  // namespace
}  // namespace tempera::model_filter

namespace tempera {

bool is_skipped_model(std::string_view file_name) {
  std::string folded = model_filter::fold_for_matching(file_name);
  return std::any_of(kSkipKeywords.begin(), kSkipKeywords.end(),
                     [&](std::string_view keyword) { return folded.find(keyword) != std::string::npos; });
}

std::vector<std::string> filter_models(std::vector<std::string> files) {
  std::erase_if(files, [](const std::string& name) { return is_skipped_model(name); });
  return files;
}

}  // namespace tempera
