// A request line of arbitrary bytes in, exactly one ASCII response line out
// with exit status 1, for every request that needs no network.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "front_end.h"
#include "request.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (needs_network(input)) return 0;

  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(fd, 0, SEEK_SET);
  int out_fd = memfd_create("response", MFD_CLOEXEC);
  if (out_fd < 0) abort();
  tp::LineWriter out(out_fd);
  std::ostringstream err;
  int status = tp::run_front_end(fd, out, err);
  close(fd);

  std::string text(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  if (pread(out_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
  close(out_fd);
  if (status != 1) abort();
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) abort();
  if (!text.starts_with("{\"success\": false, \"error\": \"")) abort();
  for (unsigned char c : text) {
    if (c >= 0x80) abort();
  }
  if (!err.str().empty()) abort();
  return 0;
}
