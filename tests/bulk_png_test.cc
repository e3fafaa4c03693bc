// The stand-in's bulk images: PNG files of exactly the asked size whose every
// chunk checks out under zlib's own CRC-32 and inflate, and which the client
// library decodes; sizes too small for a picture keep the leading bytes; and
// protocol 2 takes them from the stand-in as a real server's pictures.
#include "bulk_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/front_end_runs.h"
#include "support/output_lines.h"
#include "support/request_lines.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "tempera/image_codec.h"
#include "tempera_internal/file_io.h"

namespace bulk_png_test {

// Reads four bytes at offset as a big-endian number: 00 00 01 02 gives 258. at() throws past the
// end.
std::uint32_t be32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + k));
  return value;
}

struct Walked {
  std::vector<std::string> types;  // the chunk types in order, IDATs as one
  std::string zlib;                // the IDAT chunks' data, joined
};

// Walks the chunks after the signature, checking each CRC with zlib's.
Walked walk_chunks(const std::string& png) {
  Walked walked;
  // After the 8-byte signature, each chunk is a 4-byte length, a 4-byte type, length data bytes
  // and a 4-byte CRC, so it spans 12 + length bytes.
  std::size_t at = 8;
  while (at < png.size()) {
    std::uint32_t length = be32_at(png, at);
    EXPECT_LE(at + 12 + length, png.size());
    // A length running past the end is reported and stops the walk instead of reading out of
    // range.
    if (at + 12 + length > png.size()) break;
    std::string type = png.substr(at + 4, 4);
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    // The CRC covers the type and the data, not the length field.
    EXPECT_EQ(be32_at(png, at + 8 + length), crc32(0, typed, 4 + length)) << type << " at " << at;
    // A run of consecutive IDAT chunks is listed once, so the expected order does not depend on
    // how the data is split.
    if (type != "IDAT" || walked.types.empty() || walked.types.back() != "IDAT") walked.types.push_back(type);
    if (type == "IDAT") walked.zlib.append(png, at + 8, length);
    at += 12 + length;
  }
  return walked;
}

TEST(BulkPng, FilesOfTheAskedSizeDecode) {
  const std::size_t smallest = standin::smallest_bulk_png();
  // Sizes at and just above the smallest picture, and ones past 64 KiB and past 1 MiB.
  for (std::size_t bytes : {smallest, smallest + 1, smallest + 13, std::size_t{4096}, std::size_t{2 * 65536 + 3},
                            std::size_t{(1 << 20) + 1}}) {
    SCOPED_TRACE(bytes);
    std::string png = standin::make_bulk_png(bytes, 0x61);
    ASSERT_EQ(png.size(), bytes);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Walked walked = walk_chunks(png);
    EXPECT_EQ(walked.types, (std::vector<std::string>{"IHDR", "paDd", "IDAT", "IEND"}));

    // Width and height sit at bytes 16 and 20, after the signature and IHDR's length and type.
    const std::uint32_t width = be32_at(png, 16), height = be32_at(png, 20);
    // Three bytes per pixel plus one filter byte per row: a width of 4 gives 13-byte rows.
    const std::size_t row = 3 * std::size_t{width} + 1;
    std::string raw(row * height + 1, '\0');  // one byte more: inflate must end before it
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(walked.zlib.data()), walked.zlib.size()),
              Z_OK);
    // uncompress sets raw_size to the bytes it produced, so this checks that the data fills the
    // picture exactly.
    EXPECT_EQ(raw_size, row * height);

    tempera::RgbImage image = tempera::decode_image(png);
    EXPECT_EQ(image.width(), static_cast<int>(width));
    EXPECT_EQ(image.height(), static_cast<int>(height));
    // Every decoded byte must be the fill byte given to make_bulk_png.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.size_bytes()),
              std::string(image.size_bytes(), '\x61'));
  }
}

TEST(BulkPng, SizesBelowTheSmallestPictureKeepItsFirstBytes) {
  const std::string smallest = standin::make_bulk_png(standin::smallest_bulk_png(), 7);
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{8}, smallest.size() - 1}) {
    // Zero gives the empty string, and each shorter size is a prefix of the smallest picture with
    // the same fill.
    EXPECT_EQ(standin::make_bulk_png(bytes, 7), smallest.substr(0, bytes)) << bytes;
  }
}

TEST(BulkPng, ProtocolTwoSavesTheStandinsBulkImages) {
  constexpr std::size_t kBytes = 100000;
  testing_support::RunningStandin server(testing_support::test_pki().localhost,
                                         {.bulk_images = {.count = 2, .bytes = kBytes}});
  testing_support::TempDir dir;
  testing_support::RunResult result = testing_support::run_front_end_on(testing_support::protocol_2_line(
      {{"op", "generate"}, {"progress", true}, {"output_path", (dir / "out.png").string()}}, server.port()));
  ASSERT_EQ(result.status, 0) << result.out;
  nlohmann::json response = nlohmann::json::parse(testing_support::last_line(result.out));
  const auto& outputs = response.at("outputs");
  ASSERT_EQ(outputs.size(), 2u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Rebuilt with fill 'a' + index, the byte send_script uses for message index, so the saved
    // file must match byte for byte.
    std::string sent = standin::make_bulk_png(kBytes, static_cast<std::uint8_t>('a' + i));
    tempera::RgbImage picture = tempera::decode_image(sent);
    EXPECT_EQ(outputs[i]["format"], "png");
    EXPECT_EQ(outputs[i]["width"], picture.width());
    EXPECT_EQ(outputs[i]["height"], picture.height());
    EXPECT_EQ(outputs[i]["file_size"], kBytes);
    EXPECT_EQ(tempera::read_file(outputs[i]["path"].get<std::string>()), sent);
  }
}

}  // namespace bulk_png_test
