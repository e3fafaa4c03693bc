// Error texts made elsewhere (by gRPC, say) that repeat a request's input.
#pragma once

#include <string>
#include <string_view>

namespace tp {

// `text` with every occurrence of `input` replaced by
// tempera::quoted_text(input), so that a message quoting a long input whole
// quotes only its start. `text` unchanged when `input` is short enough to be
// quoted whole.
std::string with_input_cut(std::string_view text, std::string_view input);

}  // namespace tp
