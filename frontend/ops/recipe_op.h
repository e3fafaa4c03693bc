// The "recipe" op (protocol 2): the recipe that "embed_settings" wrote into
// an image file, read back without a server.
#pragma once

#include "ops/op.h"

namespace tp {

// Reads the image file that "path" names (home-expanded; a regular file of
// at most 512 MiB, opened without waiting) and answers
//   {"success": true, "prompt": ..., "negative_prompt": ..., "config": {...},
//    "program": "tp_grpc_client 0.1.0"}
// (ops/recipe_json.h). Scans the container, never decodes the picture.
// Throws Failure, field "path", answered without a standard-error line:
// "no_recipe" for an image that holds none; "invalid_request" for no path
// or one with U+0000, a file that is missing, unreadable, no regular file,
// too large, no PNG, JPEG or WebP or a broken one, and a recipe that is no
// JSON object. A resource the machine refuses is "system".
Response read_image_recipe(const OpCall& call);

}  // namespace tp
