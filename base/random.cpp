/*
 * Makes random hexadecimal text by drawing raw bytes first, then encoding them.
 */
#include "base/random.h"

#include <vector>

#include "base/hex.h"

namespace base {

std::string RandomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  RandomBytes(bytes.data(), n);
  return HexEncode(bytes.data(), n);
}

}  // namespace base
