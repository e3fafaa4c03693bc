// fpzip_read_from_buffer takes no length and reads past the end of a short
// buffer, so the stream is read through a stdio stream over the bytes: at
// their end fpzip sees end-of-file and reports the stream as unreadable.
//
// fpzip checks the header it reads but not the coded values behind it: a
// corrupt body can make its decoder fault. The header is read here; the
// values are decoded in a child process (isolated_call.h), so that such a
// stream ends in an error.
#include "fpzip_stream.h"

#include <signal.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "big_buffer.h"
#include "fpzip_library.h"
#include "isolated_call.h"
#include "tempera/error.h"
#include "tempera/file_io.h"

namespace tempera::internal {

namespace {

// fpzip needs a little over two thousandths of a bit for each value of a
// constant array, its best case: about 3700 values per byte. A header that
// claims more values than the stream could hold at twice that rate is not
// believed; decoding it would cost time in proportion to the claim.
constexpr std::size_t kMaxValuesPerByte = 8192;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
struct StreamCloser {
  void operator()(FPZ* fpz) const noexcept { fpzip_library().read_close(fpz); }
};

std::string fpzip_reason(std::int64_t code) {
  if (code <= fpzipSuccess || code > fpzipErrorInternal) return "unknown error";
  return fpzip_library().error_texts[code];
}

// Bounds for decoding `count` values. fpzip decodes millions of values a
// second; a decoder that is far slower than that is not going to finish.
IsolationLimits decode_limits(std::size_t count, std::size_t bytes) {
  IsolationLimits limits;
  limits.cpu_seconds = static_cast<unsigned>(1 + count / 1'000'000);
  limits.wall_seconds = 2 * limits.cpu_seconds + 2;
  // fpzip's own state is small next to the values.
  limits.extra_memory = bytes + (std::size_t{256} << 20);
  return limits;
}

std::string signal_name(int sig) {
  const char* abbreviation = ::sigabbrev_np(sig);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(sig);
}

}  // namespace

FpzipArray read_fpzip(std::string_view bytes, std::size_t max_bytes, const char* what) {
  const std::string prefix = std::string(what) + ": ";
  if (bytes.empty()) throw Error(prefix + "no fpzip stream (no data)");
  std::unique_ptr<std::FILE, FileCloser> file(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!file) throw Error(prefix + "cannot open the fpzip stream: " + system_reason(errno));
  __fsetlocking(file.get(), FSETLOCKING_BYCALLER);

  const FpzipLibrary& fpzip = fpzip_library();
  *fpzip.error = fpzipSuccess;
  std::unique_ptr<FPZ, StreamCloser> fpz(fpzip.read_from_file(file.get()));
  if (!fpz) throw Error(prefix + "cannot open the fpzip stream: " + fpzip_reason(*fpzip.error));
  if (!fpzip.read_header(fpz.get())) throw Error(prefix + "no fpzip stream (" + fpzip_reason(*fpzip.error) + ")");

  const FPZ& h = *fpz;
  if (h.type != FPZIP_TYPE_FLOAT && h.type != FPZIP_TYPE_DOUBLE) {
    throw Error(prefix + "unknown fpzip value type " + std::to_string(h.type));
  }
  const bool is_double = h.type == FPZIP_TYPE_DOUBLE;
  const int max_precision = is_double ? 64 : 32;
  if (h.prec < 0 || h.prec > max_precision) {
    throw Error(prefix + "fpzip precision " + std::to_string(h.prec) + " is not valid");
  }
  const std::string extents =
      std::to_string(h.nx) + "x" + std::to_string(h.ny) + "x" + std::to_string(h.nz) + "x" + std::to_string(h.nf);
  if (h.nx < 1 || h.ny < 1 || h.nz < 1 || h.nf < 1) throw Error(prefix + "fpzip extents " + extents + " are not valid");
  const std::size_t value_size = is_double ? sizeof(double) : sizeof(float);
  const std::size_t max_values = max_bytes / value_size;
  std::size_t count = 1;
  for (int extent : {h.nx, h.ny, h.nz, h.nf}) {
    const auto e = static_cast<std::size_t>(extent);
    if (count > max_values / e) {
      throw Error(prefix + "fpzip extents " + extents + " are too large (the limit is " +
                  std::to_string(max_bytes >> 20) + " MiB of values)");
    }
    count *= e;
  }
  if (count / kMaxValuesPerByte > bytes.size()) {
    throw Error(prefix + "fpzip extents " + extents + " claim more values than a stream of " +
                std::to_string(bytes.size()) + " bytes can hold");
  }

  FpzipArray array;
  array.is_double = is_double;
  array.nx = h.nx;
  array.ny = h.ny;
  array.nz = h.nz;
  array.nf = h.nf;
  const std::size_t bytes_out = count * value_size;
  array.values.reset(allocate_big(bytes_out));
  // In the child: the stream as read so far, its stdio stream included.
  auto decode = [&fpzip, stream = fpz.get()](void* out, IsolatedRecord& record) {
    *fpzip.error = fpzipSuccess;
    record.words[0] = static_cast<std::int64_t>(fpzip.read(stream, out));
    record.words[1] = *fpzip.error;
    return record.words[0] != 0;
  };
  const IsolationLimits limits = decode_limits(count, bytes_out);
  const IsolatedResult result = run_isolated(decode, array.values.get(), bytes_out, limits);
  switch (result.end) {
    case IsolatedResult::kReturned:
      if (result.output_complete) return array;
      if (result.record.words[0] != 0) throw Error(prefix + "the decoded fpzip values were lost");
      throw Error(prefix + "the fpzip stream is truncated or corrupt (" + fpzip_reason(result.record.words[1]) + ")");
    case IsolatedResult::kCrashed:
      throw Error(prefix + "the fpzip stream is corrupt (its decoder crashed with " + signal_name(result.signal) + ")");
    case IsolatedResult::kTimedOut:
      throw Error(prefix + "the fpzip stream is corrupt (its decoder did not finish in time)");
    case IsolatedResult::kFailed:
      break;
  }
  throw Error(prefix + "cannot decode the fpzip stream: the decoding process failed");
}

}  // namespace tempera::internal
