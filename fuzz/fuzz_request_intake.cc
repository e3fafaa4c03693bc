// A request line of arbitrary bytes in, exactly one ASCII response line out,
// for every request that reaches no network and touches no file: the input
// arrives once in a memory file and once through a pipe, both runs answer
// alike, and neither consumes anything past the first line feed. No error
// text quotes more than 100 code points of the input, so a failure line stays
// short whatever the input holds; "describe" always gives the same success.
// Both protocols run whole: the switch, protocol 2's member, "timeout" and
// "progress" checks, and "test" and "models" with a client whose port no
// call can dial. "generate" and "recipe" run only when intake refuses them
// (they would make or read files). Every request that parses also goes through protocol 2's checks on
// their own: its members, and its "config" under protocol 2's rules, which
// refuse only by their own exceptions.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "answer/failure.h"
#include "front_end.h"
#include "intake/request.h"
#include "intake/request_members.h"
#include "intake/run_members.h"
#include "ops/op_table.h"
#include "settings/settings_mapping.h"
#include "text/json_members.h"

namespace {

// The longest failure line: the fixed texts around at most a hundred
// quoted code points, each written as at most twelve characters (a
// surrogate pair of escapes), with room to spare; plus, for a list of
// unknown members that names each of them, a bound that grows with the line.
constexpr std::size_t kMaxResponseBytes = 2048;
constexpr std::size_t kMaxResponseBytesPerInputByte = 16;

// What the run would do with the request: nothing that the fuzzer may not
// run (a refusal at intake, "describe", an unknown op, "test" and "models"
// without a reachable port), or touch files ("generate", "recipe").
enum class Reach { kRuns, kDescribes, kFiles };

Reach reach_of(std::string_view data) {
  std::string_view line = data.substr(0, data.find('\n'));
  try {
    nlohmann::json request = tp::parse_request(line);
    tp::Protocol protocol = tp::read_protocol(request);
    if (protocol == tp::Protocol::v2) {
      tp::check_request_members(request);
      tp::read_host_options(request);
    }
    std::string op = tp::read_envelope(request).op;
    const tp::Op* known = tp::find_op(op, protocol);
    if (known && known->name == "describe") return Reach::kDescribes;
    // "recipe" reads the file its request names.
    return op == "generate" || (known && known->name == "recipe") ? Reach::kFiles : Reach::kRuns;
  } catch (const tp::IntakeFailure&) {
    return Reach::kRuns;
  }
}

// Clients whose every call fails before any connection is attempted.
const tp::FrontEndSetup kUndialled{
    .make_client = [](const std::string& host, std::int64_t, tempera::ConnectionOptions options) {
      return tempera::TemperaClient(host, 0, std::move(options));
    }};

// What the front end answers on `in_fd`, and its exit status.
std::pair<std::string, int> answer_on(int in_fd) {
  int out_fd = memfd_create("response", MFD_CLOEXEC);
  if (out_fd < 0) abort();
  tp::LineWriter out(out_fd);
  std::ostringstream err;
  int status = tp::run_front_end(in_fd, out, err, kUndialled);
  if (!err.str().empty()) abort();
  std::string text(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  if (pread(out_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
  close(out_fd);
  return {text, status};
}

// The one answer of "describe", taken from the first request that asks.
const std::string& describe_answer(const std::string& first) {
  static const std::string answer = first;
  return answer;
}

void check_response(const std::string& text, int status, Reach reach, std::size_t line_size) {
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) abort();
  for (unsigned char c : text) {
    if (c >= 0x80) abort();
  }
  if (reach == Reach::kDescribes) {
    if (status != 0 || !text.starts_with("{\"success\": true, \"version\": \"")) abort();
    if (text != describe_answer(text)) abort();
    return;
  }
  if (status != 1 || !text.starts_with("{\"success\": false, \"error\": \"")) abort();
  if (text.size() > kMaxResponseBytes + kMaxResponseBytesPerInputByte * line_size) abort();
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
  const Reach reach = reach_of(input);
  if (reach == Reach::kFiles) return 0;
  const std::size_t feed = input.find('\n');
  const std::string_view rest = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

  int file = memfd_create("request", MFD_CLOEXEC);
  if (file < 0) abort();
  if (size > 0 && write(file, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(file, 0, SEEK_SET);
  const auto [from_file, status] = answer_on(file);
  if (lseek(file, 0, SEEK_CUR) != static_cast<off_t>(size - rest.size())) abort();
  close(file);
  check_response(from_file, status, reach, size - rest.size());

  if (size > (1 << 20)) return 0;  // more than the pipe holds before the run
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) abort();
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);  // the whole input waits before the run
  if (size > 0 && write(pipe_fds[1], data, size) != static_cast<ssize_t>(size)) abort();
  close(pipe_fds[1]);
  if (answer_on(pipe_fds[0]) != std::pair(from_file, status)) abort();
  std::string unread(rest.size() + 1, '\0');
  if (read(pipe_fds[0], unread.data(), unread.size()) != static_cast<ssize_t>(rest.size())) abort();
  if (std::string_view(unread.data(), rest.size()) != rest) abort();
  close(pipe_fds[0]);
  return 0;
}
