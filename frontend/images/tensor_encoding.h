// A tensor from the server as the file that takes it: decoded and encoded
// in the format that the file's extension names, as the library's save
// writes it.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tempera/image_codec.h"

namespace tp {

// The bytes of `tensor` encoded for the file at `path`. Throws Failure
// ("server_image") for a tensor that cannot be decoded (a refused resource,
// such as memory or the decoding process, passes on as tempera::Error), and as
// tempera::write_image_file does ("cannot write image '<path>': ...") for an
// extension that names no format or an encoding that fails; a stop
// requested on `stop` ends the decoding ("decoding cancelled by a stop
// request"), and so does `deadline` when one is given (Failure
// "DEADLINE_EXCEEDED").
std::string encoded_tensor(const std::string& path, std::string_view tensor, const std::stop_token& stop,
                           const std::optional<std::chrono::steady_clock::time_point>& deadline = std::nullopt);

// The same in `format`, whatever the extension; `path` only names the file
// in the failure.
std::string encoded_tensor(const std::string& path, std::string_view tensor, tempera::ImageFormat format,
                           const std::stop_token& stop,
                           const std::optional<std::chrono::steady_clock::time_point>& deadline = std::nullopt);

// Throws the failure of a server image whose decoding the run's deadline
// ended ("DEADLINE_EXCEEDED").
[[noreturn]] void throw_decoding_past_deadline();

}  // namespace tp
