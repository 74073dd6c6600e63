/*
 * Turns key bytes into a 64-bit hash by folding them eight at a time into a state started from the
 * caller's seed. Hashes agree only under the same seed, which atlasSeed keeps for the life of the
 * process.
 */
#include "kivo/ui/hash.h"

#include <bit>

#include "base/random.h"

namespace kivo::ui {
namespace {

uint64_t finalise(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

uint64_t atlasSeed() {
  static const uint64_t seed = [] {
    uint64_t s = 0;
    while (s == 0) base::RandomBytes(&s, sizeof s);
    return s;
  }();
  return seed;
}

uint64_t seededHash(uint64_t seed, const uint8_t* p, size_t n) {
  // The length goes in first: {0} and {0, 0} both leave a zero tail and would otherwise collide.
  uint64_t h = finalise(seed ^ (n * 0x9E3779B97F4A7C15ULL));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int k = 0; k < 8; k++) w |= uint64_t{p[i + static_cast<size_t>(k)]} << (8 * k);
    h = finalise(h ^ w) * 0x9E3779B97F4A7C15ULL;
  }
  uint64_t tail = 0;
  for (int k = 0; i < n; i++, k++) tail |= uint64_t{p[i]} << (8 * k);
  return finalise(h ^ tail ^ 0xA5A5A5A5A5A5A5A5ULL);
}

void keyBytes::f32(float f) { u32(std::bit_cast<uint32_t>(f)); }

}  // namespace kivo::ui
