// Numbers as the library and the program print them.
#pragma once

#include <string>

namespace tempera {

// The shortest decimal that reads back as the same double, in fixed notation
// with at least one digit after the point ("1.0", "3.5", "0.001"); "nan",
// "inf" and "-inf" for the non-finite values.
std::string shortest_decimal(double value);

}  // namespace tempera
