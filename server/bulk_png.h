// PNG files of an exact size in bytes, for a stand-in that sends large
// images: a picture of one grey shade (8-bit RGB) whose rows sit in stored,
// uncompressed deflate blocks, split over IDAT chunks, and made up to the
// size by a private ancillary chunk that decoders skip. Building one costs
// about as much as filling its bytes (zlib computes its CRCs and Adler-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// The size of the smallest such file (a 1 x 1 picture with no padding).
std::size_t smallest_bulk_png();

// A valid PNG file of exactly `bytes` bytes, its picture as near square as
// the size allows. Below smallest_bulk_png() no picture fits: the result is
// then the first `bytes` bytes of the smallest file. Throws std::bad_alloc
// (or std::length_error) when the bytes cannot be held.
std::string make_bulk_png(std::size_t bytes, std::uint8_t shade);

}  // namespace standin
