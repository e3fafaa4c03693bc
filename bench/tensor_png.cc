// The library's tensor path as a whole process, for bench/tensor_png.sh: a
// tensor blob (68-byte header, fpzip stream) decoded, mapped to 8-bit RGB and
// written as a PNG file.
//   tensor_png BLOB PNG
#include <iostream>

#include "tempera/error.h"
#include "tempera/file_io.h"
#include "tempera/nnc_tensor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tensor_png BLOB PNG\n";
    return 2;
  }
  try {
    tempera::nnc_tensor_to_image(tempera::read_file(argv[1]), argv[2]);
  } catch (const tempera::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
