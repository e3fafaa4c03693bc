// The "describe" op: what this program is and what it accepts, for a host
// to learn before it sends work. Needs no server.
#include "front_end.h"
#include "settings_description.h"
#include "tempera/version.h"

namespace tp {

Response describe() {
  nlohmann::ordered_json settings = settings_description();
  return Response::ok({{"version", std::string(TEMPERA_VERSION_STRING)},
                       {"protocols", nlohmann::ordered_json::array({1, 2})},
                       {"ops", std::vector<std::string>(std::begin(kOps), std::end(kOps))},
                       {"config", std::move(settings["config"])},
                       {"samplers", std::move(settings["samplers"])},
                       {"seed_modes", std::move(settings["seed_modes"])}});
}

}  // namespace tp
