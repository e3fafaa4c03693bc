#include "ops/describe.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answer/failure_codes.h"
#include "answer/protocol.h"
#include "intake/request_members.h"
#include "settings/settings_description.h"
#include "tempera/version.h"

namespace tp::describe {
namespace {

using OrderedJson = nlohmann::ordered_json;

bool reads(const Op& op, MemberReaders readers) {
  switch (readers) {
    case MemberReaders::every_op:
      return true;
    case MemberReaders::server_ops:
      return op.needs_server;
    case MemberReaders::models:
      return op.name == "models";
    case MemberReaders::files:
      return op.name == "files";
    case MemberReaders::generate:
      return op.name == "generate";
  }
  return false;
}

// Every op with the request members it reads.
OrderedJson requests(std::span<const Op> ops) {
  OrderedJson list = OrderedJson::array();
  for (const Op& op : ops) {
    OrderedJson members = OrderedJson::array();
    for (const RequestMember& member : request_members()) {
      if (!reads(op, member.readers)) continue;
      OrderedJson entry = {{"name", member.name},
                           {"type", member.type},
                           {"default", OrderedJson::parse(member.default_json)},
                           {"protocol_2_only", member.protocol_2_only}};
      if (member.max) entry["min"] = 0, entry["max"] = *member.max;
      if (!member.unit.empty()) entry["unit"] = member.unit;
      members.push_back(std::move(entry));
    }
    list.push_back({{"op", op.name}, {"members", std::move(members)}});
  }
  return list;
}

// The event lines of protocol 2, with their members after "event".
OrderedJson events() {
  auto member = [](std::string_view name, std::string_view type, std::string_view when = {}) {
    OrderedJson entry{{"name", name}, {"type", type}};
    if (!when.empty()) entry["when"] = when;
    return entry;
  };
  auto event = [](std::string_view name, OrderedJson members) {
    return OrderedJson{{"event", name}, {"members", std::move(members)}};
  };
  return OrderedJson::array(
      {event("progress", {member("stage", "text"), member("step", "integer", "the sampling stages"),
                          member("steps", "integer", "the sampling stages: the steps the request sent")}),
       event("download",
             {member("tag", "text", "a file's progress"), member("item", "integer", "a file's progress"),
              member("items", "integer", "a file's progress"), member("bytes", "integer", "a file's progress"),
              member("of", "integer", "a file's progress"), member("size", "integer", "the total size")}),
       event("preview",
             {member("path", "path"), member("width", "integer"), member("height", "integer"),
              member("stage", "text", "the message has a stage"), member("step", "integer", "the message has a step")}),
       event("image", {member("index", "integer"), member("path", "path", "the image has a file of its own"),
                       member("width", "integer"), member("height", "integer"), member("format", "text"),
                       member("file_size", "integer")})});
}

OrderedJson protocol_numbers() {
  OrderedJson list = OrderedJson::array();
  for (Protocol protocol : kProtocols) list.push_back(protocol_number(protocol));
  return list;
}

OrderedJson codes() {
  OrderedJson list = OrderedJson::array();
  for (const FailureCode& code : failure_codes()) list.push_back({{"code", code.code}, {"action", code.action}});
  return list;
}

}  // namespace
}  // namespace tp::describe

namespace tp {

Response describe_program(std::span<const Op> ops) {
  std::vector<std::string> names;
  std::ranges::transform(ops, std::back_inserter(names), [](const Op& op) { return std::string(op.name); });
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
