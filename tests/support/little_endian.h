// Little-endian numbers read straight from bytes, for tests that check an
// encoder's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// The 32-bit and 16-bit unsigned numbers at `offset` in `bytes`; throws
// std::out_of_range past their end.
std::uint32_t le32_at(const std::string& bytes, std::size_t offset);
std::uint16_t le16_at(const std::string& bytes, std::size_t offset);

}  // namespace testing_support
