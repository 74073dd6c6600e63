// The process's seeded 64-bit hash of atlas keys (path masks, icons). The seed is drawn at
// random once per process and never 0, so keys are never stored or compared across runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::ui {

uint64_t atlasSeed();
uint64_t seededHash(uint64_t seed, const uint8_t* p, size_t n);

// Little-endian key bytes.
struct keyBytes {
  std::vector<uint8_t> b;
  void u64(uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void f32(float f);
  void byte(uint8_t v) { b.push_back(v); }
};

}  // namespace kivo::ui
