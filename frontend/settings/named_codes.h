// The names that requests give sampler, seed mode and LoRA mode codes: the
// names of the library's constants (tempera/generation_config.h), each table
// in wire order (its codes are 0, 1, 2, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tp {

struct NamedCode {
  std::string_view name;  // e.g. "EULER_A"
  std::int64_t code;
};

std::span<const NamedCode> sampler_names();
std::span<const NamedCode> seed_mode_names();
std::span<const NamedCode> lora_mode_names();

// The code whose name `text` is once upper-cased (full Unicode mapping) with
// its blanks (U+0020) turned into underscores; std::nullopt when it is no
// name of `names` ("euler a" is EULER_A; "euler-a" and "EulerA" are none).
std::optional<std::int64_t> code_of_name(std::string_view text, std::span<const NamedCode> names);

// The name of `code`, or "" when `names` has none.
std::string_view name_of_code(std::int64_t code, std::span<const NamedCode> names);

// The three names nearest to `text` (read as code_of_name reads it) by edit
// distance, the nearest first and ties in wire order; all of them when there
// are fewer. Only the start of a long text is compared.
std::vector<std::string_view> nearest_names(std::string_view text, std::span<const NamedCode> names);

}  // namespace tp
