// RFC 4648 base64: the standard alphabet with padding (data URLs, signatures in feeds) and
// the URL-safe alphabet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::base64 {

std::string Encode(const uint8_t* data, size_t size);
inline std::string Encode(std::string_view s) {
  return Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string EncodeURL(const uint8_t* data, size_t size, bool padding = true);

// Strict decoding: padding required, no white space, no bits left over in the last
// character. Fails with "illegal base64 data at input byte N".
Result<std::vector<uint8_t>> Decode(std::string_view text);
Result<std::vector<uint8_t>> DecodeURL(std::string_view text, bool padding = true);

}  // namespace base::base64
