/*
 * Turns an Echo reply's missing-secret flag into refusal text, worded by whether the client's
 * connection carried a secret, and wraps that text in a shared_secret failure.
 */
#include "ops/shared_secret_check.h"

#include "answer/failure_codes.h"

namespace tp {

std::optional<std::string> shared_secret_refusal(const tempera::EchoResult& reply,
                                                 const tempera::TemperaClient& client) {
  if (!reply.shared_secret_missing) return std::nullopt;
  if (client.connection().shared_secret) return "The server did not accept the shared secret";
  return "The server requires a shared secret";
}

Failure shared_secret_failure(std::string_view prefix, const std::string& refusal) {
  return Failure(FailureKind::shared_secret, std::string(prefix) + refusal, "shared_secret",
                 Failure::Report::answer_only);
}

}  // namespace tp
