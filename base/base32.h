// Base-32 text with the standard alphabet of RFC 4648 ("A"-"Z", "2"-"7"), as used for
// random identifiers and tokens: 16 random bytes give 26 characters without padding.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Encodes `bytes`; with `pad`, the text is filled with '=' to a multiple of 8 characters.
std::string Base32Encode(std::string_view bytes, bool pad = true);

}  // namespace base
