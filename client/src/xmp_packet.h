// The XMP that carries a recipe (tempera/image_recipe.h): written as this
// library writes it, and read by a bounded scan that knows the forms XMP
// writers give one simple property (an element or an attribute), not by a
// general XML parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tempera/image_recipe.h"

namespace tempera {

// The name of the property that holds a recipe, in namespace
// kRecipeNamespace (tempera/image_recipe.h).
inline constexpr std::string_view kRecipeXmpProperty = "recipe";
// The namespace of the property that names an extended XMP packet (JPEG).
inline constexpr std::string_view kXmpNoteNamespace = "http://ns.adobe.com/xmp/note/";

// A whole packet (with its xpacket wrapper) holding the recipe `text`.
std::string xmp_packet_with_recipe(std::string_view text);
// The serialization that an extended packet holds: the recipe `text` without
// the xpacket wrapper.
std::string xmp_extension_with_recipe(std::string_view text);
// A whole packet that only names the extended packet `guid` (32 hexadecimal
// digits).
std::string xmp_packet_naming_extension(std::string_view guid);

// The value of property `name` of namespace `ns` in `xmp`, its character
// references replaced; nullopt when the packet does not declare the
// namespace or has no such property. Throws tempera::Error (invalid_input)
// for a value whose markup this reader does not take (a nested element, an
// unknown entity, an unterminated value).
std::optional<std::string> xmp_property(std::string_view xmp, std::string_view ns, std::string_view name);

}  // namespace tempera
