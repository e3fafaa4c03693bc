// The "generate" op: one generation, its images saved and reported.
#pragma once

#include "op_table.h"

namespace tp {

// The first image in protocol 1, every image in protocol 2; leaves the
// failures it has no message for to the run.
Response generate(const OpCall& call);

}  // namespace tp
