/*
 * Joins the numbers of kProtocols with commas and a final " and ". The current two give "1 and 2",
 * and three would give "1, 2 and 3".
 */
#include "answer/protocol.h"

namespace tp {

std::string protocols_text() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
    if (i > 0) text += i + 1 == std::size(kProtocols) ? " and " : ", ";
    text += std::to_string(protocol_number(kProtocols[i]));
  }
  return text;
}

}  // namespace tp
