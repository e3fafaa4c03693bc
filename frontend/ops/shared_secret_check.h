// What protocol 2 makes of an Echo reply that says the server wants a
// shared secret it did not get.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "answer/failure.h"
#include "tempera/tempera_client.h"

namespace tp {

// Nothing when `reply` does not say that the shared secret is missing. Otherwise
// "The server requires a shared secret" when `client` sent none, and "The
// server did not accept the shared secret" when it sent one.
std::optional<std::string> shared_secret_refusal(const tempera::EchoResult& reply,
                                                 const tempera::TemperaClient& client);

// The failure of an op for that refusal: `prefix` and the text, code
// "shared_secret", field "shared_secret", answered without a standard-error
// line.
Failure shared_secret_failure(std::string_view prefix, const std::string& refusal);

}  // namespace tp
