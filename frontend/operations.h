// The ops that ask the server about itself: "test" (one Echo call) and
// "models" (its model files, filtered).
#pragma once

#include "op_table.h"

namespace tp {

// {"success": true} when the server answers, else the failure
// "gRPC connect/test failed: ...".
Response probe(const OpCall& call);

// {"success": true, "models": [...]}, else "Model list failed: ...".
Response list_models(const OpCall& call);

}  // namespace tp
