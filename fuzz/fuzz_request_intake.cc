// A request line of arbitrary bytes in, exactly one ASCII response line out
// with exit status 1, for every request that needs no network. Every request
// that parses also goes through protocol 2's intake checks: its members, and
// its "config" under protocol 2's rules, which refuse only by their own
// exceptions.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "front_end.h"
#include "request.h"
#include "request_members.h"
#include "settings_mapping.h"

namespace {

bool needs_network(std::string_view data) {
  std::string_view line = data.substr(0, data.find('\n'));
  try {
    std::string op = tp::read_envelope(tp::parse_request(line)).op;
    return op == "test" || op == "models" || op == "generate";
  } catch (const tp::IntakeFailure&) {
    return false;
  }
}

bool known_member(const std::string& name) {
  auto known = tp::request_member_names();
  return std::find(known.begin(), known.end(), name) != known.end();
}

void check_protocol_2_intake(std::string_view data) {
  nlohmann::json request;
  try {
    request = tp::parse_request(data.substr(0, data.find('\n')));
  } catch (const tp::IntakeFailure&) {
    return;
  }
  bool all_known = std::all_of(request.items().begin(), request.items().end(),
                               [](const auto& item) { return known_member(item.key()); });
  try {
    tp::check_request_members(request);
    if (!all_known) abort();
  } catch (const tp::IntakeFailure& e) {
    if (all_known || !std::string_view(e.what()).starts_with("Unknown request member")) abort();
  }
  const nlohmann::json* config = tp::present_member(request, "config");
  if (config == nullptr) return;
  try {
    tp::_build_generation_config(*config, tp::ConfigRules::protocol_2);
  } catch (const tp::SettingsError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_protocol_2_intake(input);
  if (needs_network(input)) return 0;

  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(fd, 0, SEEK_SET);
  std::ostringstream out, err;
  int status = tp::run_front_end(fd, out, err);
  close(fd);

  const std::string text = out.str();
  if (status != 1) abort();
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) abort();
  if (!text.starts_with("{\"success\": false, \"error\": \"")) abort();
  for (unsigned char c : text) {
    if (c >= 0x80) abort();
  }
  if (!err.str().empty()) abort();
  return 0;
}
