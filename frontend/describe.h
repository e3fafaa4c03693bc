// The "describe" op: what this program is and what it accepts, for a host
// to learn before it sends work. Needs no server.
#pragma once

#include "op_table.h"

namespace tp {

// Its version, protocols, ops, settings, samplers and seed modes.
Response describe(const OpCall& call);

}  // namespace tp
