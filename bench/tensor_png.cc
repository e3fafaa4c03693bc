// The library's tensor path as a whole process, for bench/tensor_png.sh: a
// tensor blob (68-byte header, fpzip stream) decoded, mapped to 8-bit RGB and
// written as a PNG file. The blob is read as bench_fpzip_alone reads it.
//   tensor_png BLOB PNG
#include <fstream>
#include <iostream>
#include <string>

#include "tempera/error.h"
#include "tempera/nnc_tensor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tensor_png BLOB PNG\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string blob(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(blob.data(), static_cast<std::streamsize>(blob.size()));
  try {
    tempera::nnc_tensor_to_image(blob, argv[2]);
  } catch (const tempera::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
