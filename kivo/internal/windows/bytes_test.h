// Byte strings for the Windows formats' tests.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::windows {

// `v` as four little-endian bytes.
inline std::string LE32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
  return out;
}

}  // namespace kivo::windows
