/*
 * Upper- and lower-cases UTF-8 text with ICU and trims Unicode white space from both ends.
 * map_case opens a root-locale case map per call and maps into a buffer a little larger than the
 * input. When ICU reports overflow it repeats the mapping at the exact size ICU returned.
 * trim_white_space decodes forward from the front, and from the back it steps over continuation
 * bytes to find where each character starts.
 */
#include "text/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>
#include <stdexcept>

#include "tempera_internal/utf8.h"

namespace tp::unicode_text {
namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseMapFn fn) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale id selects ICU's root locale; unique_ptr closes the map on every path,
  // including throws.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("case mapping unavailable: ") + u_errorName(status));
  // Rejects text whose length, or a mapped length several times larger, might not fit the int32_t
  // sizes ICU takes.
  if (text.size() > INT32_MAX / 4) throw std::length_error("text too long for case mapping");
  auto length = static_cast<int32_t>(text.size());
  // The 16 spare bytes let most mappings fit on the first pass.
  std::string out(text.size() + 16, '\0');
  int32_t needed = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions do nothing when called with a failure status, so it must be reset before the
    // retry.
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(needed), '\0');
    needed = fn(map.get(), out.data(), needed, text.data(), length, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(status));
  // Shrinks to the mapped length, dropping the unused spare bytes.
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

bool is_white_space(std::uint32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace
}  // namespace tp::unicode_text

namespace tp {

std::string lower_case(std::string_view text) { return unicode_text::map_case(text, &ucasemap_utf8ToLower); }
std::string upper_case(std::string_view text) { return unicode_text::map_case(text, &ucasemap_utf8ToUpper); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t c = 0;
    std::size_t length = tempera::decode_utf8(text, begin, c);
    // A byte that is not valid UTF-8 stops trimming and is kept.
    if (length == 0 || !unicode_text::is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::uint32_t c = 0;
    std::size_t length = tempera::decode_utf8(text, start, c);
    // The decoded length must end exactly at `end`; otherwise the bytes there are not one whole
    // character and trimming stops.
    if (length != end - start || !unicode_text::is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tp
