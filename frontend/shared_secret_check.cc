/*
 * Turns an echo reply flagging a missing shared secret into a refusal text, telling a rejected
 * secret from an absent one; none otherwise.
 */
#include "shared_secret_check.h"

namespace tp {

std::optional<std::string> shared_secret_refusal(const EchoReply& reply, const tempera::TemperaClient& client) {
  if (!reply.sharedsecretmissing()) return std::nullopt;
  if (client.connection().shared_secret) return "The server did not accept the shared secret";
  return "The server requires a shared secret";
}

}  // namespace tp
