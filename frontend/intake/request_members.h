// The members a request may carry, in one table: the strict check of
// protocol 2, the ops' rows (ops/op.h) and "describe" read it. Each row says
// how its member is read (member_readers.h), and so its type and the value
// it takes when the request leaves it out.
//
// A new member is a row here, named in the row of each op that reads it,
// and read in that op's handler by the reader its row names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <variant>

#include "answer/protocol.h"
#include "intake/port.h"
#include "tempera/connection_options.h"

namespace tp {

// The longest "timeout" or "idle_timeout" a request may give: one day.
inline constexpr std::int64_t kMaxTimeoutSeconds = 86400;

// The server's name when a request gives no "host".
inline constexpr std::string_view kDefaultHost = "127.0.0.1";

// How a member's value is read.
enum class MemberReader {
  flag,     // read_flag: true, false or another false-y value
  seconds,  // read_seconds: a number of seconds from 0 to the row's max, or false-y for none
  text,     // read_text: a text, or false-y for ""
  path,     // read_text: a text naming a file, or false-y for none
  own,      // a reader of its own (the row names it)
};

// The value of an absent member, as "describe" gives it: null, a flag, an
// integer, a text, [] or {}.
struct EmptyList {};
struct EmptyObject {};
using MemberDefault = std::variant<std::nullptr_t, bool, std::int64_t, std::string_view, EmptyList, EmptyObject>;

// What a row's reader gives the row: the type "describe" names, the value of
// an absent member and, for numbers with a limit, the largest value taken.
struct MemberRead {
  MemberReader reader;
  std::string_view type;
  MemberDefault fallback;
  std::int64_t max = 0;  // 0: no limit beyond the type's
  std::string_view unit = {};
};

constexpr MemberRead flag(bool fallback) { return {MemberReader::flag, "boolean", fallback}; }
constexpr MemberRead seconds(std::int64_t max) { return {MemberReader::seconds, "number", nullptr, max, "seconds"}; }
constexpr MemberRead text() { return {MemberReader::text, "text", std::string_view()}; }
constexpr MemberRead path() { return {MemberReader::path, "path", nullptr}; }
// A member with a reader of its own: `type` and `fallback` are that reader's.
constexpr MemberRead own(std::string_view type, MemberDefault fallback) { return {MemberReader::own, type, fallback}; }

// The ops that read a member: those whose row lists it, every op, or every
// op that needs a server.
enum class MemberScope { listed, every_op, server_ops };

struct RequestMember {
  std::string_view name;
  MemberRead read;
  bool protocol_2_only = false;
  MemberScope scope = MemberScope::listed;
};

// Every member, in the order suggestions prefer.
inline constexpr RequestMember kRequestMembers[] = {
    // read_envelope (request.h)
    {.name = "op", .read = own("text", std::string_view()), .scope = MemberScope::every_op},
    // read_envelope, and in protocol 2 read_connection_request (connection_request.h)
    {.name = "host", .read = own("text or list of texts", kDefaultHost), .scope = MemberScope::server_ops},
    // port_from_json (port.h)
    {.name = "port", .read = own("integer", kDefaultPort), .scope = MemberScope::server_ops},
    // read_protocol (run_members.h)
    {.name = "protocol",
     .read = own("integer", std::int64_t{protocol_number(Protocol::v1)}),
     .scope = MemberScope::every_op},
    {.name = "timeout", .read = seconds(kMaxTimeoutSeconds), .protocol_2_only = true, .scope = MemberScope::server_ops},
    {.name = "progress", .read = flag(false), .protocol_2_only = true},
    {.name = "prompt", .read = text()},
    {.name = "negative_prompt", .read = text()},
    // _build_generation_config (settings/settings_mapping.h)
    {.name = "config", .read = own("config", EmptyObject{})},
    {.name = "reference_image_path", .read = path()},
    {.name = "output_path", .read = path()},
    {.name = "idle_timeout",
     .read = seconds(kMaxTimeoutSeconds),
     .protocol_2_only = true,
     .scope = MemberScope::server_ops},
    {.name = "previews", .read = flag(false), .protocol_2_only = true},
    {.name = "dry_run", .read = flag(false), .protocol_2_only = true},
    // read_connection_request
    {.name = "shared_secret", .read = own("text", nullptr), .protocol_2_only = true, .scope = MemberScope::server_ops},
    {.name = "ca_file", .read = own("path", nullptr), .protocol_2_only = true, .scope = MemberScope::server_ops},
    {.name = "tls_name",
     .read = own("text", std::string_view(tempera::kTlsTargetName)),
     .protocol_2_only = true,
     .scope = MemberScope::server_ops},
    {.name = "filter", .read = flag(true), .protocol_2_only = true},
    // the "files" op
    {.name = "names", .read = own("list of texts", EmptyList{}), .protocol_2_only = true},
    {.name = "check_files", .read = flag(false), .protocol_2_only = true},
    // "generate": the recipe written into each image (ops/recipe_json.h)
    {.name = "embed_settings", .read = flag(false), .protocol_2_only = true},
    // the "recipe" op: the image file to read
    {.name = "path", .read = path(), .protocol_2_only = true},
};

// The row of member `name`. A name that no row has does not compile.
consteval const RequestMember& request_member(std::string_view name) {
  for (const RequestMember& member : kRequestMembers) {
    if (member.name == name) return member;
  }
  throw "no request member has this name";
}

// A member named at compile time, as an op's row or a reader names it: a
// name that no row has, or (with `Readers`) whose row names another reader,
// does not compile.
template <MemberReader... Readers>
class MemberOf {
 public:
  template <std::size_t N>
  consteval MemberOf(const char (&name)[N]) : member_(&request_member(name)) {
    if (sizeof...(Readers) > 0 && ((member_->read.reader != Readers) && ...)) throw "the member has another reader";
  }
  const RequestMember& operator*() const { return *member_; }
  const RequestMember* operator->() const { return member_; }

 private:
  const RequestMember* member_;
};

// The members' names, in the table's order.
std::span<const std::string_view> request_member_names();

// Throws IntakeFailure (answer/failure.h) when the object `request` has
// members outside the table, naming every one with its likely meaning (the
// field is the first one):
//   Unknown request member "promt" (did you mean "prompt"?)
void check_request_members(const nlohmann::json& request);

}  // namespace tp
