// A request line of arbitrary bytes in, exactly one ASCII response line out
// with exit status 1, for every request that needs no network. The input
// arrives once in a memory file and once through a pipe: both runs answer
// alike, and neither consumes anything past the first line feed. No error
// text quotes more than 100 code points of the input, so the line stays
// short whatever the input holds. Every request that parses also goes
// through protocol 2's intake checks: its members, and its "config" under
// protocol 2's rules, which refuse only by their own exceptions.
#include <fcntl.h>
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

// The longest response line: the fixed texts around at most a hundred
// quoted code points, each written as at most twelve characters (a
// surrogate pair of escapes), with room to spare.
constexpr std::size_t kMaxResponseBytes = 2048;

bool needs_network(std::string_view data) {
  std::string_view line = data.substr(0, data.find('\n'));
  try {
    std::string op = tp::read_envelope(tp::parse_request(line)).op;
    return op == "test" || op == "models" || op == "generate";
  } catch (const tp::IntakeFailure&) {
    return false;
  }
}

// What the front end answers on `in_fd`.
std::string answer_on(int in_fd) {
  int out_fd = memfd_create("response", MFD_CLOEXEC);
  if (out_fd < 0) abort();
  tp::LineWriter out(out_fd);
  std::ostringstream err;
  if (tp::run_front_end(in_fd, out, err) != 1 || !err.str().empty()) abort();
  std::string text(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  if (pread(out_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
  close(out_fd);
  return text;
}

void check_response(const std::string& text) {
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) abort();
  if (!text.starts_with("{\"success\": false, \"error\": \"")) abort();
  if (text.size() > kMaxResponseBytes) abort();
  for (unsigned char c : text) {
    if (c >= 0x80) abort();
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
  const std::size_t feed = input.find('\n');
  const std::string_view rest = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

  int file = memfd_create("request", MFD_CLOEXEC);
  if (file < 0) abort();
  if (size > 0 && write(file, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(file, 0, SEEK_SET);
  const std::string from_file = answer_on(file);
  if (lseek(file, 0, SEEK_CUR) != static_cast<off_t>(size - rest.size())) abort();
  close(file);
  check_response(from_file);

  if (size > (1 << 20)) return 0;  // more than the pipe holds before the run
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) abort();
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);  // the whole input waits before the run
  if (size > 0 && write(pipe_fds[1], data, size) != static_cast<ssize_t>(size)) abort();
  close(pipe_fds[1]);
  if (answer_on(pipe_fds[0]) != from_file) abort();
  std::string unread(rest.size() + 1, '\0');
  if (read(pipe_fds[0], unread.data(), unread.size()) != static_cast<ssize_t>(rest.size())) abort();
  if (std::string_view(unread.data(), rest.size()) != rest) abort();
  close(pipe_fds[0]);
  return 0;
}
