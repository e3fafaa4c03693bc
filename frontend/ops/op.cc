/*
 * Decides which request members an op reads, and turns a failed remote call into the op's prefixed
 * failure.
 */
#include "ops/op.h"

#include <algorithm>
#include <string_view>

#include "answer/failure_answer.h"
#include "tempera/tempera_client.h"

namespace tp {

bool Op::reads(const RequestMember& member) const {
  switch (member.scope) {
    case MemberScope::every_op:
      return true;
    case MemberScope::server_ops:
      return needs_server;
    case MemberScope::listed:
      break;
  }
  // A listed member matches by address, not by name.
  return std::ranges::any_of(members, [&member](const MemberOf<>& listed) { return &*listed == &member; });
}

void fail_call(const OpCall& call, const std::exception& e) {
  throw prefixed_failure(call.op.failure_prefix, e, call.client ? std::string_view(call.client->host()) : "");
}

}  // namespace tp
