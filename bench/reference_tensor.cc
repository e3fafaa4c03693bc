// The reference image path as a whole process, for bench/reference_encode.sh:
// an image file read, decoded, resampled to WIDTH x HEIGHT and written into a
// half-precision tensor blob, then the blob's SHA-256 digest, as a request
// with a reference image makes them.
//   reference_tensor IMAGE WIDTH HEIGHT [BLOB]   BLOB: where to write the blob
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tempera/error.h"
#include "tempera_internal/sha256.h"
#include "tempera_internal/tensor_blob.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: reference_tensor IMAGE WIDTH HEIGHT [BLOB]\n";
    return 2;
  }
  try {
    const tempera::TensorBlob blob = tempera::image_file_to_blob(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
    const std::string digest = tempera::sha256(blob.bytes());
    if (argc == 5) std::ofstream(argv[4], std::ios::binary) << blob.bytes();
    return digest.size() == 32 ? 0 : 1;
  } catch (const tempera::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
