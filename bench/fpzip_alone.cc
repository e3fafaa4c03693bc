// The floor for bench/tensor_png.sh: fpzip decompression of a tensor blob and
// nothing else, linked to libfpzip directly.
//   fpzip_alone BLOB            decompresses the blob's values into memory
//   fpzip_alone --make RAW BLOB writes a blob: RAW's 1x1024x1024x3 float32
//                               values compressed losslessly behind a zero
//                               68-byte header
#include <fpzip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The zero bytes written before the fpzip stream; decompress starts the reader that many bytes
// into the blob without looking at them.
constexpr std::size_t kHeaderBytes = 68;
constexpr int kWidth = 1024, kHeight = 1024, kChannels = 3;

// Opens at the end so tellg gives the size; a file that cannot be opened yields an empty string.
std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

int make_blob(const char* raw_path, const char* blob_path) {
  const std::string raw = read_all(raw_path);
  // 1024 x 1024 x 3 float32 values are 12,582,912 bytes; any other size is refused before
  // compressing.
  if (raw.size() != std::size_t{kWidth} * kHeight * kChannels * sizeof(float)) {
    std::cerr << raw_path << ": expected 1024x1024x3 float32 values\n";
    return 1;
  }
  std::vector<char> buffer(raw.size() + 4096);
  FPZ* fpz = fpzip_write_to_buffer(buffer.data(), buffer.size());
  fpz->type = FPZIP_TYPE_FLOAT;
  fpz->prec = 0;
  fpz->nx = kChannels;
  fpz->ny = kWidth;
  fpz->nz = kHeight;
  fpz->nf = 1;
  const bool written = fpzip_write_header(fpz) != 0;
  // A failed header skips the data write, so a length of 0 stands for either failure, reported
  // through fpzip's error globals.
  const std::size_t length = written ? fpzip_write(fpz, raw.data()) : 0;
  fpzip_write_close(fpz);
  if (length == 0) {
    std::cerr << "fpzip: " << fpzip_errstr[fpzip_errno] << "\n";
    return 1;
  }
  std::ofstream out(blob_path, std::ios::binary);
  out << std::string(kHeaderBytes, '\0');
  out.write(buffer.data(), static_cast<std::streamsize>(length));
  return out.good() ? 0 : 1;
}

int decompress(const char* blob_path) {
  const std::string blob = read_all(blob_path);
  if (blob.size() <= kHeaderBytes) return 1;
  FPZ* fpz = fpzip_read_from_buffer(blob.data() + kHeaderBytes);
  if (fpzip_read_header(fpz) == 0) return 1;
  // The shape comes from the stream's own header, not the constants above, so a blob of any shape
  // decompresses.
  std::vector<float> values(static_cast<std::size_t>(fpz->nx) * fpz->ny * fpz->nz * fpz->nf);
  const std::size_t read = fpzip_read(fpz, values.data());
  fpzip_read_close(fpz);
  return read == 0 ? 1 : 0;
}

}  // namespace

// Exit status: 0 on success, 1 on a failed read, write or decompression, 2 on a usage error.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return make_blob(argv[2], argv[3]);
  if (argc == 2) return decompress(argv[1]);
  std::cerr << "usage: fpzip_alone BLOB | fpzip_alone --make RAW BLOB\n";
  return 2;
}
