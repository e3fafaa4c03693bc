// A seed drawn for a request that asks for a random one.
#pragma once

#include <cstdint>

namespace tp {

// A seed drawn uniformly from 0 to 4294967295 (the seed's wire range) from
// the operating system's random source. Throws tempera::Error (cause
// resource) when that source gives nothing.
std::int64_t random_seed();

}  // namespace tp
