// Four floats worked on at once (a pixel's four channels, or one channel of four pixels), for
// the pixel loops that run over every pixel of a frame. Each lane does the scalar arithmetic
// in the scalar order: the build neither contracts nor reassociates, so a loop written with
// lanes gives the same bits as the loop written one float at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace kivo::scene {

typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));

inline f4 load4(const float* p) {
  f4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline f4 load4(const std::array<float, 4>& a) { return load4(a.data()); }

inline void store4(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }

// Lanes of x where m is set, of y elsewhere.
inline f4 pick(i4 m, f4 x, f4 y) {
  return reinterpret_cast<f4>((m & reinterpret_cast<i4>(x)) | (~m & reinterpret_cast<i4>(y)));
}

}  // namespace kivo::scene
