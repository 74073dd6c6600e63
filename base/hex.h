// Hexadecimal text of bytes, as identifiers and digests are written.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Bytes as lower-case hexadecimal digits, two a byte, high nibble first.
std::string HexEncode(const void* data, size_t n);

}  // namespace base
