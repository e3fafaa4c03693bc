// The ops a request can name, in one table: the run dispatches through it,
// "describe" lists it, the usage text and the unknown-op failure are written
// from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "answer/protocol.h"
#include "ops/op.h"

namespace tp {

// Every op, in the order "describe" lists them.
std::span<const Op> ops();

// The op named `name` (exactly, after the envelope's lower-casing) that runs
// in `protocol`, or null.
const Op* find_op(std::string_view name, Protocol protocol);

// The failure for a request whose op is `name` and names none of ops():
//   Unknown op 'nope' (expected test/models/generate)
// listing the ops listed from `protocol` on, `name` quoted as error texts
// quote a request's text.
std::string unknown_op_text(std::string_view name, Protocol protocol);

// The failure for a request that gives `member` to an op that does not read
// it, naming the ops that do:
//   "dry_run" is read by "generate" only
std::string unread_member_text(const RequestMember& member);

}  // namespace tp
