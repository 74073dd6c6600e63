/*
 * Fills a string of twice the byte count by looking up each nibble's digit.
 */
#include "base/hex.h"

namespace base {

std::string HexEncode(const void* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Unsigned, so 0xF0 shifts to 15 and not to a negative index.
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace base
