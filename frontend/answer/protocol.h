// The protocols a request may speak, in one list: intake reads a request's
// "protocol" against it, "describe" and the unsupported-protocol failure
// name it.
#pragma once

#include <string>

namespace tp {

// A protocol's value is its number.
enum class Protocol { v1 = 1, v2 = 2 };

// Every protocol this program speaks, oldest first.
inline constexpr Protocol kProtocols[] = {Protocol::v1, Protocol::v2};

constexpr int protocol_number(Protocol protocol) { return static_cast<int>(protocol); }

// The numbers of kProtocols as a sentence names them: "1 and 2".
std::string protocols_text();

}  // namespace tp
