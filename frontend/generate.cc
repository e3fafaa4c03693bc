#include "front_end.h"

namespace tp {

Response generate(const nlohmann::json&, tempera::TemperaClient&) {
  return Response::failure("op 'generate' is not available in this build yet");
}

}  // namespace tp
