/*
 * Builds the hexadecimal and single-call forms of SHA-256 on Sha256's own Update and Final,
 * whichever platform implements those.
 */
#include "base/sha256.h"

#include "base/hex.h"

namespace base {

std::string Sha256::FinalHex() {
  Sha256Digest digest = Final();
  return HexEncode(digest.data(), digest.size());
}

Sha256Digest SHA256(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Final();
}

std::string SHA256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.FinalHex();
}

}  // namespace base
