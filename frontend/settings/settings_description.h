// What a host learns about "config" from the "describe" op, drawn from the
// settings table (settings_table.h).
#pragma once

#include <nlohmann/json.hpp>

namespace tp {

// An object of four members, in this order:
//   "config"      one object per key that protocol 2 reads, in table order:
//                 {"key", "type", "default", "min", "max", "unit", "entry"};
//                 "default" is the value an absent key takes (samplers and
//                 seed modes by name), "min" and "max" the wire range, for
//                 integer keys only, "unit" what one unit counts, for keys
//                 that have one, "entry" the members of a "loras" entry
//                 ({"name", "type", "default" or "required"})
//   "samplers"    the sampler names in wire order
//   "seed_modes"  the seed mode names in wire order
//   "lora_modes"  the LoRA mode names in wire order
// Reals are JSON reals (7.0 stays a real), integers JSON integers.
nlohmann::ordered_json settings_description();

}  // namespace tp
