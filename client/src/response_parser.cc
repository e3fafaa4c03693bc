#include "response_parser.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tempera::response_parser {
namespace {

// ImageGenerationResponse.generatedImages, a repeated bytes field.
constexpr std::uint32_t kImagesField = 1;
// After this many bytes of released slices, their pages go back to the
// system (see give_back_freed_pages).
constexpr std::size_t kGiveBackEvery = 32u << 20;
// Groups nested deeper than this are refused, as protobuf's parser refuses
// messages nested deeper than its default recursion limit.
constexpr int kMaxGroupDepth = 100;

// The received slices lie in the allocator's heap, which keeps freed pages
// resident, while a large image string gets a mapping of its own that cannot
// reuse them: without this, copying a message's image out of it would need
// the message's memory twice over.
void give_back_freed_pages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Reads the received slices front to back and releases each one as soon as
// it has been read through.
class SliceCursor {
 public:
  explicit SliceCursor(std::vector<grpc::Slice> slices) : slices_(std::move(slices)) {
    for (const auto& slice : slices_) remaining_ += slice.size();
    skip_empty();
  }

  bool at_end() const { return index_ == slices_.size(); }

  bool read_byte(std::uint8_t& byte) {
    if (at_end()) return false;
    byte = slices_[index_].begin()[offset_];
    advance(1);
    return true;
  }

  // Appends the next `count` bytes to `out`; false when fewer are left.
  bool read(std::uint64_t count, std::string& out) {
    while (count > 0) {
      if (at_end()) return false;
      std::size_t available = slices_[index_].size() - offset_;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, count));
      out.append(reinterpret_cast<const char*>(slices_[index_].begin()) + offset_, take);
      advance(take);
      count -= take;
    }
    return true;
  }

  std::uint64_t remaining() const { return remaining_; }

 private:
  void advance(std::size_t count) {
    offset_ += count;
    remaining_ -= count;
    if (offset_ == slices_[index_].size()) {
      released_ += slices_[index_].size();
      slices_[index_] = grpc::Slice();  // read through: release it
      if (released_ >= kGiveBackEvery) {
        give_back_freed_pages();
        released_ = 0;
      }
      ++index_;
      offset_ = 0;
      skip_empty();
    }
  }

  void skip_empty() {
    while (index_ < slices_.size() && slices_[index_].size() == 0) ++index_;
  }

  std::vector<grpc::Slice> slices_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
  std::uint64_t remaining_ = 0;
  std::size_t released_ = 0;  // since the pages were last given back
};

void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// A varint of at most `max_bytes` bytes; bits beyond 64 are dropped, as
// protobuf drops them.
bool read_varint(SliceCursor& in, std::uint64_t& value, int max_bytes = 10) {
  value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    std::uint8_t byte = 0;
    if (!in.read_byte(byte)) return false;
    if (i < 10) value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// A field key, as protobuf reads one: at most five bytes, kept to 32 bits.
bool read_key(SliceCursor& in, std::uint32_t& key) {
  std::uint64_t value = 0;
  if (!read_varint(in, value, 5)) return false;
  key = static_cast<std::uint32_t>(value);
  return true;
}

// A length, as protobuf reads one: at most five bytes, below 2 GiB.
bool read_length(SliceCursor& in, std::uint64_t& length) { return read_varint(in, length, 5) && length <= INT32_MAX; }

// Splits the fields up to the end of input (or, inside a group, up to the
// group's end): images into `images`, every other field re-encoded into
// `rest`. `group` is the field number of the group being read, 0 at the top.
bool split_fields(SliceCursor& in, std::vector<std::string>& images, std::string& rest, std::uint32_t group,
                  int depth) {
  while (!in.at_end()) {
    std::uint32_t key = 0;
    if (!read_key(in, key)) return false;
    std::uint32_t field = key >> 3, type = key & 7;
    if (field == 0) return false;
    if (type == kEndGroup) {
      if (field != group) return false;
      append_varint(rest, key);
      return true;
    }
    std::uint64_t value = 0;
    if (type == kLength) {
      if (!read_length(in, value) || value > in.remaining()) return false;
      if (field == kImagesField && group == 0) {
        std::string& image = images.emplace_back();
        image.reserve(static_cast<std::size_t>(value));
        if (!in.read(value, image)) return false;
        continue;
      }
      append_varint(rest, key);
      append_varint(rest, value);
      if (!in.read(value, rest)) return false;
    } else if (type == kVarint) {
      if (!read_varint(in, value)) return false;
      append_varint(rest, key);
      append_varint(rest, value);
    } else if (type == kFixed64 || type == kFixed32) {
      append_varint(rest, key);
      if (!in.read(type == kFixed64 ? 8 : 4, rest)) return false;
    } else if (type == kStartGroup) {
      append_varint(rest, key);
      if (depth >= kMaxGroupDepth || !split_fields(in, images, rest, field, depth + 1)) return false;
    } else {
      return false;
    }
  }
  return group == 0;  // a group must end before the input does
}

}  // namespace
}  // namespace tempera::response_parser

namespace tempera {

bool parse_generation_response(grpc::ByteBuffer& bytes, ImageGenerationResponse& response) {
  std::vector<grpc::Slice> slices;
  if (!bytes.Dump(&slices).ok()) return false;
  bytes.Clear();
  response_parser::SliceCursor in(std::move(slices));
  std::vector<std::string> images;
  std::string rest;
  if (!response_parser::split_fields(in, images, rest, 0, 0)) return false;
  if (!response.ParseFromString(rest)) return false;
  for (auto& image : images) response.add_generatedimages(std::move(image));
  return true;
}

}  // namespace tempera
