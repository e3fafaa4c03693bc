// The ops that ask the server about itself: "test" (one Echo call) and
// "models" (its model files, filtered).
#pragma once

#include <string_view>

#include "ops/op.h"

namespace tp {

// The message of every Echo call of "test", to one server or to each entry
// of a host list.
inline constexpr std::string_view kProbeMessage = "ping-from-larkspur";

// {"success": true} when the server answers; else throws Failure, answered
// without a standard-error line: "gRPC connect/test failed: ...".
Response probe(const OpCall& call);

// {"success": true, "models": [...]}; else throws Failure as probe() does:
// "Model list failed: ...".
Response list_models(const OpCall& call);

}  // namespace tp
