// What a host learns about "config" from the "describe" op, drawn from the
// settings table (settings_table.h).
#pragma once

#include <nlohmann/json.hpp>

namespace tp {

// An object of three members, in this order:
//   "config"      one object per key that protocol 2 reads, in table order:
//                 {"key", "type", "default", "min", "max"}; "default" is the
//                 value an absent key takes (samplers and seed modes by
//                 name), "min" and "max" the wire range, for integer keys only
//   "samplers"    the sampler names in wire order
//   "seed_modes"  the seed mode names in wire order
// Reals are JSON reals (7.0 stays a real), integers JSON integers.
nlohmann::ordered_json settings_description();

}  // namespace tp
