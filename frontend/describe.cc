/*
 * Answers the describe op without touching the server or reading the request. It gathers the op
 * names in table order and the accepted request member names. It adds the config, samplers and
 * seed_modes parts of settings_description(). All follow "success" in the order written here.
 */
#include "describe.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "request_members.h"
#include "settings_description.h"
#include "tempera/version.h"

namespace tp {

Response describe(const OpCall&) {
  std::vector<std::string> names;
  std::ranges::transform(ops(), std::back_inserter(names), [](const Op& op) { return std::string(op.name); });
  nlohmann::ordered_json settings = settings_description();
  // The three settings parts are moved out of the local object, which is dropped afterwards, so
  // they are not copied.
  return Response::ok(
      {{"version", std::string(TEMPERA_VERSION_STRING)},
       {"protocols", nlohmann::ordered_json::array({1, 2})},
       {"ops", names},
       {"members", std::vector<std::string>(request_member_names().begin(), request_member_names().end())},
       {"config", std::move(settings["config"])},
       {"samplers", std::move(settings["samplers"])},
       {"seed_modes", std::move(settings["seed_modes"])}});
}

}  // namespace tp
