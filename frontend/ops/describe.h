// The "describe" op: what this program is and what it accepts, for a host
// to learn before it sends work. Needs no server.
#pragma once

#include <span>

#include "ops/op.h"

namespace tp {

// Its version, protocols, `ops`, settings, samplers, seed modes and LoRA
// modes; then each op's request members, the event kinds of protocol 2 and
// the failure codes, each with what a host can do about it.
Response describe_program(std::span<const Op> ops);

}  // namespace tp
