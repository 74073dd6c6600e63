/*
 * Finds a node's engine through its build context, null without one, and hashes picture cache keys
 * by document, size, colour and stretch.
 */
#include "kivo/ui/runtime.h"

namespace kivo::ui {

engine* node::rt() const { return c != nullptr ? c->rt : nullptr; }

size_t pictureKeyHash::operator()(const pictureKey& k) const {
  size_t h = std::hash<const void*>()(k.s);
  auto mix = [&](uint64_t v) { h ^= std::hash<uint64_t>()(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<uint64_t>(k.w));
  mix(static_cast<uint64_t>(k.h));
  mix(uint64_t{k.color.R} | uint64_t{k.color.G} << 8 | uint64_t{k.color.B} << 16 | uint64_t{k.color.A} << 24);
  // The 16-bit casts keep each channel within its own bits of the word.
  mix(static_cast<uint16_t>(k.color.wide.R) | uint64_t{static_cast<uint16_t>(k.color.wide.G)} << 16 |
      uint64_t{static_cast<uint16_t>(k.color.wide.B)} << 32);
  mix(k.stretch ? 1 : 0);
  return h;
}

}  // namespace kivo::ui
