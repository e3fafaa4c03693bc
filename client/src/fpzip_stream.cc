// fpzip_read_from_buffer takes no length and reads past the end of a short
// buffer, so the stream is read through a stdio stream over the bytes: at
// their end fpzip sees end-of-file and reports the stream as unreadable.
#include "fpzip_stream.h"

#include <signal.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "big_buffer.h"
#include "fpzip_library.h"
#include "isolated_call.h"
#include "tempera/error.h"
#include "tempera_internal/file_io.h"
#include "tempera_internal/signal_name.h"

namespace tempera::fpzip_stream {
namespace {

// fpzip needs a little over two thousandths of a bit for each value of a
// constant array, its best case: about 3700 values per byte. A header that
// claims more values than the stream could hold at twice that rate is not
// believed; decoding it would cost time in proportion to the claim.
constexpr std::size_t kMaxValuesPerByte = 8192;

// libfpzip reports its errors in one global variable that every call may
// write: its calls in this process are made under this lock (in a decoding
// child, which has no other threads, without it).
std::mutex global_state;

std::string fpzip_reason(int code) {
  if (code <= fpzipSuccess || code > fpzipErrorInternal) return "unknown error";
  return fpzip_library().error_texts[code];
}

// Bytes of stream that a second of processor time decodes at least. fpzip
// decodes millions of values a second, tens of millions of a constant array,
// the densest stream (about 3700 values, 13 ns each, or some 50 us of
// processor time for each of its bytes); the allowance is twice that. A
// corrupt stream decodes far slower: junk behind a header that claims tens of
// millions of values would cost minutes.
constexpr std::size_t kStreamBytesPerSecond = 10'000;

// Bounds for decoding `count` values, `values_bytes` of them, from a stream
// of `stream_bytes`: a second, and a second for each million values or for
// each kStreamBytesPerSecond of stream, whichever is less.
IsolationLimits decode_limits(std::size_t count, std::size_t values_bytes, std::size_t stream_bytes) {
  IsolationLimits limits;
  const std::size_t seconds = std::min(count / 1'000'000, stream_bytes / kStreamBytesPerSecond);
  limits.cpu_seconds = static_cast<unsigned>(1 + std::min<std::size_t>(seconds, 86'400));
  limits.wall_seconds = 2 * limits.cpu_seconds + 2;
  // fpzip's own state is small next to the values.
  limits.extra_memory = values_bytes + (std::size_t{256} << 20);
  return limits;
}

// " with SIG<name>", or nothing for signal 0 (a sanitizer stopped the decoder).
std::string with_signal(int sig) { return sig == 0 ? "" : " with " + signal_name(sig); }

}  // namespace
}  // namespace tempera::fpzip_stream

namespace tempera {

void FpzipReader::StreamCloser::operator()(FPZ* fpz) const noexcept {
  const std::lock_guard lock(fpzip_stream::global_state);
  fpzip_library().read_close(fpz);
}

FpzipReader::FpzipReader(std::string_view bytes, std::size_t max_bytes, const char* what)
    : prefix_(std::string(what) + ": ") {
  const std::string& prefix = prefix_;
  constexpr ErrorCause kBadStream = ErrorCause::invalid_input;
  if (bytes.empty()) throw Error(prefix + "no fpzip stream (no data)", kBadStream);
  file_.reset(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!file_) throw Error(prefix + "cannot open the fpzip stream: " + system_reason(errno), ErrorCause::resource);
  __fsetlocking(file_.get(), FSETLOCKING_BYCALLER);

  const FpzipLibrary& fpzip = fpzip_library();
  {
    std::unique_lock lock(fpzip_stream::global_state);
    *fpzip.error = fpzipSuccess;
    fpz_.reset(fpzip.read_from_file(file_.get()));
    if (!fpz_) {
      const fpzipError error = *fpzip.error;
      lock.unlock();
      throw Error(prefix + "cannot open the fpzip stream: " + fpzip_stream::fpzip_reason(error), ErrorCause::resource);
    }
    if (!fpzip.read_header(fpz_.get())) {
      const fpzipError error = *fpzip.error;
      lock.unlock();
      throw Error(prefix + "no fpzip stream (" + fpzip_stream::fpzip_reason(error) + ")", kBadStream);
    }
  }

  const FPZ& h = *fpz_;
  if (h.type != FPZIP_TYPE_FLOAT && h.type != FPZIP_TYPE_DOUBLE) {
    throw Error(prefix + "unknown fpzip value type " + std::to_string(h.type), kBadStream);
  }
  const bool is_double = h.type == FPZIP_TYPE_DOUBLE;
  const int max_precision = is_double ? 64 : 32;
  if (h.prec < 0 || h.prec > max_precision) {
    throw Error(prefix + "fpzip precision " + std::to_string(h.prec) + " is not valid", kBadStream);
  }
  const std::string extents =
      std::to_string(h.nx) + "x" + std::to_string(h.ny) + "x" + std::to_string(h.nz) + "x" + std::to_string(h.nf);
  if (h.nx < 1 || h.ny < 1 || h.nz < 1 || h.nf < 1) {
    throw Error(prefix + "fpzip extents " + extents + " are not valid", kBadStream);
  }
  const std::size_t value_size = is_double ? sizeof(double) : sizeof(float);
  const std::size_t max_values = max_bytes / value_size;
  std::size_t count = 1;
  for (int extent : {h.nx, h.ny, h.nz, h.nf}) {
    const auto e = static_cast<std::size_t>(extent);
    if (count > max_values / e) {
      throw Error(prefix + "fpzip extents " + extents + " are too large (the limit is " +
                      std::to_string(max_bytes >> 20) + " MiB of values)",
                  kBadStream);
    }
    count *= e;
  }
  if (count / fpzip_stream::kMaxValuesPerByte > bytes.size()) {
    throw Error(prefix + "fpzip extents " + extents + " claim more values than a stream of " +
                    std::to_string(bytes.size()) + " bytes can hold",
                kBadStream);
  }
  shape_ = FpzipShape{is_double, h.nx, h.ny, h.nz, h.nf, count};
  stream_bytes_ = bytes.size();
}

FpzipReader::~FpzipReader() = default;

void FpzipReader::decode(void (*convert)(void* context, const void* values, void* out), void* context, void* output,
                         std::size_t output_bytes, std::stop_token stop,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  const FpzipLibrary& fpzip = fpzip_library();
  const std::size_t values_bytes = shape_.count * (shape_.is_double ? sizeof(double) : sizeof(float));
  // In the child: the stream as read so far, its stdio stream included.
  auto work = [&](void* out) -> int {
    void* values = allocate_big(values_bytes);  // not freed: the child exits
    *fpzip.error = fpzipSuccess;
    std::size_t read;
    {
      UncheckedCall unchecked;
      read = fpzip.read(fpz_.get(), values);
    }
    if (read == 0) return *fpzip.error != fpzipSuccess ? *fpzip.error : -1;
    convert(context, values, out);
    return 0;
  };
  IsolationLimits limits = fpzip_stream::decode_limits(shape_.count, values_bytes, stream_bytes_);
  limits.deadline = deadline;
  const IsolatedResult result = run_isolated(work, output, output_bytes, limits, std::move(stop));
  throw_if_cut_short(result);
  switch (result.end) {
    case IsolatedResult::kReturned:
      if (result.code == 0) return;
      throw Error(
          prefix_ + "the fpzip stream is truncated or corrupt (" + fpzip_stream::fpzip_reason(result.code) + ")",
          ErrorCause::invalid_input);
    case IsolatedResult::kCrashed:
      throw Error(
          prefix_ + "the fpzip stream is corrupt (its decoder crashed" + fpzip_stream::with_signal(result.signal) + ")",
          ErrorCause::invalid_input);
    case IsolatedResult::kTimedOut:
      throw Error(prefix_ + "the fpzip stream is corrupt (its decoder did not finish in time)",
                  ErrorCause::invalid_input);
    case IsolatedResult::kStopped:
    case IsolatedResult::kPastDeadline:  // thrown above
    case IsolatedResult::kFailed:
      break;
  }
  // The child threw (it could not have the memory for the values) or could
  // not be waited for.
  throw Error(prefix_ + "cannot decode the fpzip stream: the decoding process failed", ErrorCause::resource);
}

}  // namespace tempera
