// Strict UTF-8 decoding, from the client library.
#pragma once

#include "tempera_internal/utf8.h"

namespace tp {

using tempera::decode_utf8;
using tempera::find_invalid_utf8;

}  // namespace tp
