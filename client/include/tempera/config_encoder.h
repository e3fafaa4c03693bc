// Encoding of a GenerationConfig into the configuration bytes that a
// generation request carries: one finished FlatBuffer whose root is a
// GenerationConfiguration table, with no file identifier and no size prefix.
//
// Threads: build_config_flatbuffer may run on several threads at once, also
// over one record, as long as nothing writes that record meanwhile.
#pragma once

#include <string>

#include "tempera/generation_config.h"

namespace tempera {

// Returns the configuration bytes of `config`. Scalars equal to their table
// field's default are left out, but for the optional fields, which are sent
// whenever they are set and never when unset (a set string also when empty);
// the same record always gives the same bytes.
// Each integer is tested against its table field's type and each floating-point
// value against the 32-bit float range before it is stored; the first value
// that does not fit, in the order the fields are written (LoRA entries first),
// throws ConfigRangeError and nothing is returned. NaN and infinities are sent
// as they are. A record too large for one FlatBuffer (2 GiB) also throws
// ConfigRangeError.
std::string build_config_flatbuffer(const GenerationConfig& config);

}  // namespace tempera
