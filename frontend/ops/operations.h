// The ops that ask the server about itself: "test" (one Echo call) and
// "models" (its model files, filtered).
#pragma once

#include "ops/op.h"

namespace tp {

// {"success": true} when the server answers; else throws Failure, answered
// without a standard-error line: "gRPC connect/test failed: ...".
Response probe(const OpCall& call);

// {"success": true, "models": [...]}; else throws Failure as probe() does:
// "Model list failed: ...".
Response list_models(const OpCall& call);

}  // namespace tp
