#include "ops/op.h"

#include <algorithm>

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
  return std::ranges::any_of(members, [&member](const MemberOf<>& listed) { return &*listed == &member; });
}

}  // namespace tp
