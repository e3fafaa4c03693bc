/*
 * Checks the members that say how to reach the servers, each with its own reader, before any
 * connection is made. A wrong value throws IntakeFailure naming the member; a CA file that cannot
 * be read or holds no certificate throws a "trust" Failure instead. read_connection_request calls
 * the readers in a fixed order (servers, tls_name, shared_secret, ca_file), so the first wrong
 * member in that order is the one reported. The CA file is read from disk only after the other
 * members are accepted.
 */
#include "intake/connection_request.h"

#include <nlohmann/json.hpp>

#include "answer/failure.h"
#include "answer/failure_codes.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/paths.h"
#include "tempera_internal/pem_roots.h"
#include "tempera_internal/quoted_text.h"
#include "text/host_names.h"
#include "text/json_members.h"
#include "text/value_text.h"

namespace tp::connection_request {
namespace {

// The failure of member `key`, text in the grammar of wrong values.
IntakeFailure refused(std::string_view key, std::string_view what) {
  // The text reads "\"<key>\" <what>" and the field is the key itself, so the secret's value never
  // appears in it.
  return IntakeFailure("\"" + std::string(key) + "\" " + std::string(what), std::string(key));
}

// A CA file that cannot serve: code "trust", field "ca_file".
Failure untrusted(std::string text) {
  return Failure(FailureKind::trust, std::move(text), "ca_file", Failure::Report::answer_only);
}

// "a text", "a number", ...: what a value is, without showing it.
std::string json_kind(const nlohmann::json& value) {
  std::string name = value.type_name();
  // nlohmann's type names are used as they are, for example "a string", "a number", "an array" or
  // "an object".
  return (name == "array" || name == "object" ? "an " : "a ") + name;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // A C1 control is encoded in UTF-8 as 0xC2 followed by a byte up to 0x9F; for example, U+0085
    // is C2 85.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::optional<std::string> read_secret(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "shared_secret");
  if (!value) return std::nullopt;
  // One message prefix serves both the type and the length refusal. For example, a 5000-byte
  // secret gives "must be a text of 1 to 4096 bytes, got 5000 bytes".
  std::string expected = "must be a text of 1 to " + std::to_string(kMaxSharedSecretBytes) + " bytes, got ";
  if (!value->is_string()) throw refused("shared_secret", expected + json_kind(*value));
  const std::string& secret = value->get_ref<const std::string&>();
  if (secret.size() > kMaxSharedSecretBytes) {
    throw refused("shared_secret", expected + std::to_string(secret.size()) + " bytes");
  }
  if (has_control_character(secret)) throw refused("shared_secret", "must not contain control characters");
  return secret;
}

std::optional<std::filesystem::path> read_ca_file(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "ca_file");
  if (!value) return std::nullopt;
  if (!value->is_string())
    throw IntakeFailure(wrong_value_text("ca_file", "the path of a PEM file", *value), "ca_file");
  const std::string& given = value->get_ref<const std::string&>();
  // System calls would end the path at a NUL, so a path holding one is refused before any
  // expansion or file access.
  if (given.find('\0') != std::string::npos) throw IntakeFailure(nul_refusal("ca_file"), "ca_file");
  std::filesystem::path path = tempera::expand_home(given);
  std::string pem;
  try {
    // The read is capped at kMaxCaFileBytes (1 MiB). Any tempera::Error from it becomes a trust
    // failure with the library's message after "trust file: ".
    pem = tempera::read_regular_file(path, kMaxCaFileBytes);
  } catch (const tempera::Error& e) {
    throw untrusted(std::string("trust file: ") + e.what());
  }
  // Only the presence of a PEM certificate is checked here. The expanded path is returned, not the
  // contents.
  if (!tempera::holds_pem_certificate(pem)) {
    throw untrusted("the trust file " + tempera::quoted_path(path.native()) + " holds no PEM certificate");
  }
  return path;
}

std::string read_tls_name(const nlohmann::json& request) {
  const nlohmann::json* value = present_member(request, "tls_name");
  if (!value) return tempera::kTlsTargetName;
  // A value that is not text yields null here, so it gets the same refusal as a malformed name.
  const std::string* name = value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
  if (!name || !(is_dns_name(*name) || is_ipv4_address(*name) || is_ipv6_address(*name))) {
    throw IntakeFailure(wrong_value_text("tls_name", "a DNS name or an IP address", *value), "tls_name");
  }
  return *name;
}

std::vector<tempera::ServerAddress> read_servers(const nlohmann::json& request, std::int64_t port) {
  const nlohmann::json* value = present_member(request, "host");
  if (!value) return {};
  if (value->is_string()) {
    // A single host is only checked here; the empty list tells the caller to use the envelope's
    // host and port.
    if (!server_host(value->get_ref<const std::string&>())) {
      throw IntakeFailure(wrong_value_text("host", "a DNS name or an IP address", *value), "host");
    }
    return {};
  }
  // A list with more than kMaxHostEntries entries, for example 17, is refused as a whole before
  // any entry is read.
  if (!value->is_array() || value->size() > kMaxHostEntries) {
    throw IntakeFailure(
        wrong_value_text("host", "a text or an array of 1 to " + std::to_string(kMaxHostEntries) + " entries", *value),
        "host");
  }
  std::vector<tempera::ServerAddress> servers;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const nlohmann::json& entry = (*value)[i];
    // Each entry takes the request's port as its default, and an entry that is not text is refused
    // like a malformed one. The field uses a zero-based index, so the third entry is "host[2]".
    auto server = entry.is_string() ? server_entry(entry.get_ref<const std::string&>(), port) : std::nullopt;
    if (!server) {
      const std::string name = "host[" + std::to_string(i) + "]";
      throw IntakeFailure(wrong_value_text(name, "\"name\", \"name:port\", \"[v6]:port\" or an IPv6 address", entry),
                          name);
    }
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace
}  // namespace tp::connection_request

namespace tp {

ConnectionRequest read_connection_request(const nlohmann::json& request, std::int64_t port) {
  ConnectionRequest connection;
  // This order decides which wrong member is reported first, and it keeps the CA file from being
  // read while another member is wrong.
  connection.servers = connection_request::read_servers(request, port);
  connection.options.tls_name = connection_request::read_tls_name(request);
  connection.options.shared_secret = connection_request::read_secret(request);
  connection.options.trust_file = connection_request::read_ca_file(request);
  return connection;
}

}  // namespace tp
