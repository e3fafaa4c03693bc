// The floor for bench/reference_encode.sh: a JPEG file read and fully decoded
// to RGB by libjpeg-turbo, nothing else. The pixels go to memory offered to
// the kernel as 2 MiB pages, as the library's pictures do: first touching
// fresh memory 4 KiB at a time costs about as much as the decoding here.
//   jpeg_decode JPEG
#include <sys/mman.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: jpeg_decode JPEG\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string jpeg(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  tjhandle handle = tjInitDecompress();
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  int failed = tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling, &colorspace);
  if (failed == 0) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bytes = (static_cast<std::size_t>(width) * height * 3 + kHugePage - 1) & ~(kHugePage - 1);
    std::unique_ptr<unsigned char, decltype(&std::free)> rgb(
        static_cast<unsigned char*>(std::aligned_alloc(kHugePage, bytes)), &std::free);
    if (rgb) ::madvise(rgb.get(), bytes, MADV_HUGEPAGE);
    failed = rgb ? tjDecompress2(handle, data, jpeg.size(), rgb.get(), width, 0, height, TJPF_RGB, 0) : -1;
  }
  if (failed != 0) std::cerr << tjGetErrorStr2(handle) << "\n";
  tjDestroy(handle);
  return failed == 0 ? 0 : 1;
}
