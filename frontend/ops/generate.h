// The "generate" op: one generation, its images saved and reported.
#pragma once

#include "ops/op.h"

namespace tp {

// The first image in protocol 1, every image in protocol 2. Throws Failure
// with the code of the stage that failed; a failed call's RpcError passes on.
Response generate_images(const OpCall& call);

}  // namespace tp
