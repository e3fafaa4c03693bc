// Whether a text can serve as a channel's root certificates.
#pragma once

#include <string>

namespace tempera {

// True when `pem` holds at least one certificate that OpenSSL reads the way
// gRPC reads its roots (also for a text too big to check here: gRPC judges
// it).
bool holds_pem_certificate(const std::string& pem);

}  // namespace tempera
