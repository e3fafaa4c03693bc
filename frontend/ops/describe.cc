/*
 * Builds the "describe" answer from the program's own tables rather than from lists written here:
 * the request-member table, the event kinds, the protocols, the failure codes and the settings
 * description. Each helper in the inner namespace turns one table into an ordered JSON array.
 * describe_program then puts them together under fixed keys. ordered_json keeps members in
 * insertion order, so the answer's layout follows the order of the code. Nothing is asked of a
 * server.
 */
#include "ops/describe.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "answer/failure_codes.h"
#include "answer/protocol.h"
#include "intake/request_members.h"
#include "ops/events.h"
#include "settings/settings_description.h"
#include "tempera/version.h"

namespace tp::describe {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A member's default as JSON.
OrderedJson default_json(const MemberDefault& fallback) {
  // The default is a variant: EmptyList and EmptyObject are mapped explicitly to an empty array
  // and an empty object, and every other alternative goes through ordered_json's own conversion.
  return std::visit(
      [](const auto& value) -> OrderedJson {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, EmptyList>) {
          return OrderedJson::array();
        } else if constexpr (std::is_same_v<Value, EmptyObject>) {
          return OrderedJson::object();
        } else {
          return value;
        }
      },
      fallback);
}

// Every op with the request members it reads.
OrderedJson requests(std::span<const Op> ops) {
  OrderedJson list = OrderedJson::array();
  for (const Op& op : ops) {
    OrderedJson members = OrderedJson::array();
    // Every member of kRequestMembers is tried in table order and kept only when op.reads says so,
    // so an op's members are listed in the table's order.
    for (const RequestMember& member : kRequestMembers) {
      if (!op.reads(member)) continue;
      OrderedJson entry = {{"name", member.name},
                           {"type", member.read.type},
                           {"default", default_json(member.read.fallback)},
                           {"protocol_2_only", member.protocol_2_only}};
      // A positive max marks a bounded member, and min is then always written as 0 beside it; a
      // max of 0 or less leaves both out. The comma operator runs both assignments under the one
      // if.
      if (member.read.max > 0) entry["min"] = 0, entry["max"] = member.read.max;
      if (!member.read.unit.empty()) entry["unit"] = member.read.unit;
      members.push_back(std::move(entry));
    }
    list.push_back({{"op", op.name}, {"members", std::move(members)}});
  }
  return list;
}

// The event lines of protocol 2, with their members after "event".
OrderedJson events() {
  OrderedJson list = OrderedJson::array();
  // Kinds come in the order event_kinds gives them, and each kind's members in its row's order;
  // "when" is left out for a member written always.
  for (const EventKind* kind : event_kinds()) {
    OrderedJson members = OrderedJson::array();
    for (const EventMember& member : kind->members) {
      OrderedJson entry{{"name", member.name}, {"type", member.type}};
      if (!member.when.empty()) entry["when"] = member.when;
      members.push_back(std::move(entry));
    }
    list.push_back({{"event", kind->name}, {"members", std::move(members)}});
  }
  return list;
}

OrderedJson protocol_numbers() {
  OrderedJson list = OrderedJson::array();
  // One number per element of kProtocols, in its order.
  for (Protocol protocol : kProtocols) list.push_back(protocol_number(protocol));
  return list;
}

OrderedJson codes() {
  OrderedJson list = OrderedJson::array();
  // Each code is listed as its name, action and retry, in the order every_failure_code yields
  // them.
  for (FailureCode code : every_failure_code()) {
    list.push_back({{"code", code.name()}, {"action", code.action()}, {"retry", code.retry()}});
  }
  return list;
}

}  // namespace
}  // namespace tp::describe

namespace tp {

Response describe_program(std::span<const Op> ops) {
  std::vector<std::string> names;
  // Only the names go into "ops"; each op's members are listed under "requests".
  std::ranges::transform(ops, std::back_inserter(names), [](const Op& op) { return std::string(op.name); });
  // Each of the four members is moved out of settings once, and settings is not read afterwards.
  nlohmann::ordered_json settings = settings_description();
  return Response::ok({{"version", std::string(TEMPERA_VERSION_STRING)},
                       {"protocols", describe::protocol_numbers()},
                       {"ops", names},
                       {"config", std::move(settings["config"])},
                       {"samplers", std::move(settings["samplers"])},
                       {"seed_modes", std::move(settings["seed_modes"])},
                       {"lora_modes", std::move(settings["lora_modes"])},
                       {"requests", describe::requests(ops)},
                       {"events", describe::events()},
                       {"failure_codes", describe::codes()}});
}

}  // namespace tp
