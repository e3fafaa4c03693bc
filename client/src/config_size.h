// The size bound that keeps a settings record within one FlatBuffer.
#pragma once

#include <cstdint>

#include "tempera/generation_config.h"

namespace tempera {

// An upper bound of the bytes that the record's encoding takes: each string
// with its length, NUL and padding, each LoRA table with its vtable and
// vector slot, and the root table.
std::uint64_t config_size_bound(const GenerationConfig& config);

// Throws ConfigRangeError when config_size_bound(config) passes `limit`.
// The encoder passes the 2 GiB that one FlatBuffer holds: the builder checks
// its limit only in debug builds, so a larger record would come out with
// wrapped offsets.
void check_config_size(const GenerationConfig& config, std::uint64_t limit);

}  // namespace tempera
