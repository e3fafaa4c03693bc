/*
 * Writes the XMP that carries a recipe and reads one property back from any packet. The writers
 * nest: recipe_description builds the rdf:Description holding the escaped text under kPrefix,
 * xmpmeta puts it inside x:xmpmeta and rdf:RDF, and wrapped adds the xpacket instructions.
 * xmp_property reads in two steps. prefix_of first finds which prefix the packet binds to the
 * namespace. Then xmp_property looks for the property as an element, then as an attribute, and
 * decodes references with unescaped. Markup the reader does not take ends in broken, which throws
 * tempera::Error with invalid_input.
 */
#include "xmp_packet.h"

#include <charconv>
#include <cstdint>

#include "tempera/error.h"

namespace tempera::xmp_packet {
namespace {

// Only the writer uses this prefix; the reader takes whatever prefix a packet declares for the
// namespace.
constexpr std::string_view kPrefix = "tp";

[[noreturn]] void broken(std::string_view why) {
  throw Error("the XMP metadata cannot be read: " + std::string(why), ErrorCause::invalid_input);
}

// Escapes only &, < and >, enough for element content, which is where recipe_description puts the
// text: "a<b" becomes "a&lt;b".
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xmpmeta(std::string_view description) {
  std::string out =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  out += description;
  out += "</rdf:RDF></x:xmpmeta>";
  return out;
}

std::string wrapped(std::string_view meta) {
  std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  out += meta;
  out += "<?xpacket end=\"w\"?>";
  return out;
}

// For text "x", the result is a tp:recipe element holding x. It sits inside an rdf:Description
// with an empty rdf:about that binds tp to kRecipeNamespace.
std::string recipe_description(std::string_view text) {
  std::string tag = std::string(kPrefix) + ":" + std::string(kRecipeXmpProperty);
  std::string out = "<rdf:Description rdf:about=\"\" xmlns:" + std::string(kPrefix) + "=\"" +
                    std::string(kRecipeNamespace) + "\"><" + tag + ">";
  out += escaped(text);
  out += "</" + tag + "></rdf:Description>";
  return out;
}

// These are the characters a declared prefix may hold, so the scan of a name after "xmlns:" stops
// at white space or '='.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Appends the UTF-8 form of `code`.
void append_utf8(std::string& out, std::uint32_t code) {
  // Callers pass a value from 1 to 0x10FFFF outside the surrogates, as unescaped checks; 0xE9
  // gives the two bytes 0xC3 0xA9.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `text` with its entity and character references replaced.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Any '<' throws, so a value holding a nested element is refused rather than returned with its
  // markup.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') broken("a value holds markup");
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::size_t end = text.find(';', i);
    // The ';' must come within 12 characters of the '&', which leaves at most 11 for the name;
    // "&#x10FFFF;" fits.
    if (end == std::string_view::npos || end - i > 12) broken("a value holds an unterminated reference");
    std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#') && name.size() > 1) {
      // Only a lowercase 'x' marks hexadecimal. "#x41" and "#65" both give 'A', while "#X41"
      // leaves 'X' among the digits and throws.
      const bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
          (code >= 0xD800 && code <= 0xDFFF)) {
        broken("a value holds a bad character reference");
      }
      append_utf8(out, code);
    } else {
      broken("a value holds an unknown entity");
    }
    i = end + 1;
  }
  return out;
}

// The prefix that `xmp` declares for namespace `ns`, or nullopt.
std::optional<std::string_view> prefix_of(std::string_view xmp, std::string_view ns) {
  // Checks each "xmlns:" in turn for this shape: a nonempty name, optional white space, '=',
  // optional white space, a quote, then the value up to the same quote. The value is compared with
  // `ns` as written, without unescaping, and the first match wins. The returned view points into
  // `xmp`.
  constexpr std::string_view kXmlns = "xmlns:";
  for (std::size_t at = xmp.find(kXmlns); at != std::string_view::npos; at = xmp.find(kXmlns, at + 1)) {
    std::size_t name_start = at + kXmlns.size();
    std::size_t name_end = name_start;
    while (name_end < xmp.size() && name_char(xmp[name_end])) ++name_end;
    std::size_t eq = name_end;
    while (eq < xmp.size() && (xmp[eq] == ' ' || xmp[eq] == '\t' || xmp[eq] == '\n' || xmp[eq] == '\r')) ++eq;
    if (name_end == name_start || eq + 1 >= xmp.size() || xmp[eq] != '=') continue;
    std::size_t quote = eq + 1;
    while (quote < xmp.size() && (xmp[quote] == ' ' || xmp[quote] == '\t' || xmp[quote] == '\n')) ++quote;
    if (quote >= xmp.size() || (xmp[quote] != '"' && xmp[quote] != '\'')) continue;
    std::size_t close = xmp.find(xmp[quote], quote + 1);
    if (close == std::string_view::npos) break;  // nor does any later one close
    if (xmp.substr(quote + 1, close - quote - 1) == ns) return xmp.substr(name_start, name_end - name_start);
  }
  return std::nullopt;
}

}  // namespace
}  // namespace tempera::xmp_packet

namespace tempera {

std::string xmp_packet_with_recipe(std::string_view text) {
  return xmp_packet::wrapped(xmp_packet::xmpmeta(xmp_packet::recipe_description(text)));
}

std::string xmp_extension_with_recipe(std::string_view text) {
  return xmp_packet::xmpmeta(xmp_packet::recipe_description(text));
}

// `guid` goes into the attribute unescaped, which hexadecimal digits never need.
std::string xmp_packet_naming_extension(std::string_view guid) {
  return xmp_packet::wrapped(xmp_packet::xmpmeta("<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"" +
                                                 std::string(kXmpNoteNamespace) + "\" xmpNote:HasExtendedXMP=\"" +
                                                 std::string(guid) + "\"/>"));
}

// Tries the element form before the attribute form, and within each returns the first occurrence
// that fits. When the namespace has no declared prefix, neither form is searched.
std::optional<std::string> xmp_property(std::string_view xmp, std::string_view ns, std::string_view name) {
  std::optional<std::string_view> prefix = xmp_packet::prefix_of(xmp, ns);
  if (!prefix) return std::nullopt;
  const std::string qualified = std::string(*prefix) + ":" + std::string(name);
  // An element: <p:name>value</p:name>, or <p:name/> for an empty value.
  const std::string open = "<" + qualified;
  for (std::size_t at = xmp.find(open); at != std::string_view::npos; at = xmp.find(open, at + 1)) {
    std::size_t after = at + open.size();
    if (after >= xmp.size()) break;
    if (xmp.substr(after, 2) == "/>") return std::string();
    // An opening such as tp:recipes, or an opening tag with attributes, has neither '>' nor "/>"
    // here and is skipped.
    if (xmp[after] != '>') continue;
    const std::string close = "</" + qualified + ">";
    std::size_t end = xmp.find(close, after + 1);
    // An opening that fits but has no closing tag throws instead of falling through to the
    // attribute form.
    if (end == std::string_view::npos) xmp_packet::broken("a value has no end");
    return xmp_packet::unescaped(xmp.substr(after + 1, end - after - 1));
  }
  // An attribute: p:name="value" (or in single quotes), after white space.
  for (std::size_t at = xmp.find(qualified); at != std::string_view::npos; at = xmp.find(qualified, at + 1)) {
    // Requiring white space before the name skips the element opening, which has '<' before it and
    // was handled above, and also skips longer names that merely end in this one.
    if (at == 0 || (xmp[at - 1] != ' ' && xmp[at - 1] != '\t' && xmp[at - 1] != '\n' && xmp[at - 1] != '\r')) continue;
    std::size_t eq = at + qualified.size();
    if (eq + 1 >= xmp.size() || xmp[eq] != '=' || (xmp[eq + 1] != '"' && xmp[eq + 1] != '\'')) continue;
    // The value ends at the next quote of the same kind, so a quote of that kind inside it must be
    // written as a reference.
    std::size_t end = xmp.find(xmp[eq + 1], eq + 2);
    if (end == std::string_view::npos) xmp_packet::broken("a value has no end");
    return xmp_packet::unescaped(xmp.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

}  // namespace tempera
