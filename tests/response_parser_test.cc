// The GenerateImage message parser against protobuf's own: the same verdict
// and the same message for every input, however gRPC slices the bytes.
#include "response_parser.h"

#include <gtest/gtest.h>

namespace response_parser_test {

// `bytes` as gRPC might hand them over: in one slice, a slice per byte, or
// slices of a few sizes.
std::vector<grpc::ByteBuffer> slicings(const std::string& bytes) {
  std::vector<grpc::ByteBuffer> buffers;
  // The first size, one past the length, keeps all the bytes in a single slice, while 1, 3 and 7
  // cut them into pieces of that size with a shorter last one: ten bytes at size 3 give slices of
  // 3, 3, 3 and 1. Empty bytes give no slice at all, so each buffer is then empty.
  for (std::size_t size : {bytes.size() + 1, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    std::vector<grpc::Slice> slices;
    for (std::size_t i = 0; i < bytes.size(); i += size) slices.emplace_back(bytes.substr(i, size));
    buffers.emplace_back(slices.data(), slices.size());
  }
  return buffers;
}

void expect_same_as_protobuf(const std::string& bytes, const std::string& what) {
  ImageGenerationResponse expected;
  // Protobuf's own parse sets the verdict that the parser under test must match for every slicing;
  // when it fails, only the verdicts are compared.
  bool valid = expected.ParseFromString(bytes);
  for (auto& buffer : slicings(bytes)) {
    ImageGenerationResponse parsed;
    ASSERT_EQ(tempera::parse_generation_response(buffer, parsed), valid) << what;
    // The parser must drain the buffer whether the bytes were valid or not.
    EXPECT_EQ(buffer.Length(), 0u) << what;
    if (valid) {
      // Comparing the two serializations checks every field each message holds, in order, with one
      // string comparison.
      EXPECT_EQ(parsed.SerializeAsString(), expected.SerializeAsString()) << what;
    }
  }
}

// Builds a one-byte protobuf key, with the field number shifted left three bits and the wire type
// in the low three, so key(1, 2) is 0x0A, a length-delimited field 1. A single byte holds this
// only for field numbers up to 15.
std::string key(int field, int type) { return std::string(1, static_cast<char>(field << 3 | type)); }

std::string nested_groups(int depth) {
  std::string nested;
  // Wire type 3 starts a group and 4 ends one, so this gives `depth` starts of field 11 followed
  // by as many matching ends, nested properly.
  for (int i = 0; i < depth; ++i) nested += key(11, 3);
  for (int i = 0; i < depth; ++i) nested += key(11, 4);
  return nested;
}

TEST(ResponseParser, AgreesWithProtobuf) {
  ImageGenerationResponse full;
  full.add_generatedimages("\x89PNG first");
  full.add_generatedimages("");
  full.add_generatedimages(std::string(300, 'x'));  // a two-byte length
  full.mutable_currentsignpost()->mutable_sampling()->set_step(4);
  full.add_signposts()->mutable_textencoded();
  full.set_previewimage("preview");
  full.set_scalefactor(-2);
  full.add_tags("t\u00e9");
  full.set_downloadsize(1LL << 40);
  full.mutable_remotedownload()->set_bytesreceived(5);
  // The serialization is reused in the cases below, where two copies back to back parse as a
  // merge: repeated fields append and message fields merge.
  std::string serialized = full.SerializeAsString();

  ImageGenerationResponse bad_text;
  bad_text.add_tags("bad\xff");  // serialized as it is, refused when parsed
  struct Case {
    std::string what, bytes;
  } cases[] = {
      {"empty", ""},
      {"every field", serialized},
      {"images around other fields", key(1, 2) +
                                         "\x01"
                                         "a" +
                                         serialized + key(1, 2) +
                                         "\x02"
                                         "bc"},
      {"signpost given twice merges", serialized + serialized},
      {"unknown fields of each type", key(15, 0) + "\x96\x01" + key(14, 1) + "12345678" + key(13, 5) + "1234" +
                                          key(12, 2) + "\x02hi" + key(11, 3) + key(1, 2) + "\x01z" + key(11, 4) +
                                          key(1, 2) + "\x01i"},
      {"images field as a varint", key(1, 0) + "\x05" + key(1, 2) + "\x01q"},
      {"non-minimal varint", key(5, 0) + "\x83\x80\x80\x80\x00"},
      {"five-byte key", "\x8a\x80\x80\x80\x00\x01q"},
      {"text that is not UTF-8", bad_text.SerializeAsString()},
      {"length past the end", key(1, 2) + "\x05"
                                          "abc"},
      {"length of six bytes", key(1, 2) + "\x81\x80\x80\x80\x80\x00"
                                          "a"},
      {"key of six bytes", "\x8a\x80\x80\x80\x80\x00\x01q"},
      {"field number 0", key(0, 2) + "\x01q"},
      {"wire type 7", key(1, 7)},
      {"end of group at the top", key(3, 4)},
      {"group ended by another", key(11, 3) + key(12, 4)},
      {"group never ended", key(11, 3) + key(1, 2) + "\x01z"},
      {"varint never ended", key(5, 0) + "\x80\x80"},
      {"groups nested 50 deep", nested_groups(50)},
      {"groups nested too deep", nested_groups(120)},
  };
  for (const auto& c : cases) expect_same_as_protobuf(c.bytes, c.what);
}

TEST(ResponseParser, ImagesComeOutWhole) {
  ImageGenerationResponse message;
  // A 1 MiB image cut into one-byte slices must still come out as one whole string equal to the
  // original.
  std::string big(1 << 20, 'b');
  message.add_generatedimages(big);
  message.add_generatedimages("small");
  for (auto& buffer : slicings(message.SerializeAsString())) {
    ImageGenerationResponse parsed;
    ASSERT_TRUE(tempera::parse_generation_response(buffer, parsed));
    ASSERT_EQ(parsed.generatedimages_size(), 2);
    EXPECT_EQ(parsed.generatedimages(0), big);
    EXPECT_EQ(parsed.generatedimages(1), "small");
  }
}

}  // namespace response_parser_test
