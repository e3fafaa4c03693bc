// The checks of a dry run beyond those of the plan: what the real run would
// refuse only once it reads the reference image or dials the server.
#pragma once

#include "ops/generation_plan.h"
#include "ops/op.h"

namespace tp {

// Throws the failure that the real run of `plan` would give for its
// reference image or its port, in the order the real run meets them, and
// changes nothing: the reference is opened and read as the run reads it (a
// regular file of at most 512 MiB, a PNG, JPEG or WebP header that can be
// read; a header that cannot is decoded in full, so that the failure is
// the decoder's own), and a port outside 1-65535 fails as the call would
// (UNAVAILABLE "port <n> is outside 1-65535"; a host list is left to the
// run, since only resolving its names tells).
void check_as_the_run_would(const GenerationPlan& plan, const OpCall& call);

}  // namespace tp
