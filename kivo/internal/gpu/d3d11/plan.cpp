/*
 * Turns sizes and scene data into steps, passes and constants by arithmetic alone, without a
 * graphics call. Only planResize changes its argument: it moves the swap state between exact and
 * over-allocated buffers, and its next answer is right only if the caller has recorded the sizes
 * of the step before. The other functions depend on nothing but their arguments.
 */
#include "kivo/internal/gpu/d3d11/plan.h"

#include <algorithm>
#include <cstddef>

namespace kivo::d3d11 {

resizeStep planResize(swapState& s, int64_t width, int64_t height, Clock::time_point now) {
  auto exact = [&] { return resizeStep{resizeStep::Buffers, width, height, width, height, 2}; };
  if (!s.swapChain) return exact();
  if (width == s.w && height == s.h) {
    // An unchanged size gets exact buffers back only after holding for half of kSettle, 500 ms;
    // until then nothing changes.
    if (!s.resizing || now - s.resizedAt < kSettle / 2) return {};
    s.resizing = false;
    return exact();
  }
  // Without IDXGISwapChain2 part of a buffer cannot be shown, so each size change reallocates
  // exactly.
  if (!s.swapChain2) return exact();
  s.resizedAt = now;
  if (s.resizing && s.bw >= width && s.bh >= height) {
    resizeStep st{resizeStep::SourceSize, width, height, s.bw, s.bh, 0};
    st.armSettle = true;
    return st;
  }
  s.resizing = true;
  // A change to 800 x 600 allocates 1064 x 814; later sizes within that need only a SourceSize
  // step while the resize lasts.
  resizeStep st{resizeStep::Buffers, width, height, width + width / 4 + 64, height + height / 4 + 64, 3};
  st.armSettle = true;
  return st;
}

int64_t instanceCapacity(int64_t cap, int64_t n) {
  if (cap >= n) return cap;
  // 1500 instances give 2250; 600 would give 900 and are raised to 1024.
  return std::max<int64_t>(1024, 3 * n / 2);
}

backdropFit fitBackdrops(const backdropSizes& have, const std::vector<scene::Backdrop>& backdrops) {
  backdropFit f{have};
  if (backdrops.empty()) return f;
  int64_t aw = 0, ah = 0, tw = 0, th = 0;
  for (const auto& b : backdrops) {
    // Width and height are maximised separately: areas of 300 x 100 and 100 x 200 need a 300 x 200
    // texture.
    aw = std::max(aw, b.Area.Dx());
    ah = std::max(ah, b.Area.Dy());
    const scene::IPoint t = b.Size();
    tw = std::max(tw, t.X);
    th = std::max(th, t.Y);
  }
  if (have.grabW < aw || have.grabH < ah) {
    f.grab = true;
    f.size.grabW = std::max(have.grabW, aw + aw / 4);
    f.size.grabH = std::max(have.grabH, ah + ah / 4);
  }
  if (have.bdW < tw || have.bdH < th) {
    f.backdrop = true;
    f.size.bdW = std::max(have.bdW, tw + tw / 4);
    f.size.bdH = std::max(have.bdH, th + th / 4);
  }
  return f;
}

std::vector<backdropPass> backdropPasses(const scene::IRect& area, int64_t down, int64_t radius, float sigma) {
  down = std::max<int64_t>(down, 1);
  // Rounds up so that a partly covered last square still gets a texel: 101 pixels at down 8 make
  // 13.
  const int64_t tw = (area.Dx() + down - 1) / down, th = (area.Dy() + down - 1) / down;
  auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
  std::vector<backdropPass> out;
  backdropPass d{backdropPass::Down, -1, 0, tw, th, {}};
  d.constants.Origin = {i32(area.Min.X), i32(area.Min.Y)};
  d.constants.Limit = {i32(area.Max.X - 1), i32(area.Max.Y - 1)};
  d.constants.Shift = d.constants.Origin;
  d.constants.Down = i32(down);
  out.push_back(d);
  if (radius < 1) return out;
  // Axis 0 reads texture 0 and writes 1, axis 1 goes back, so no pass reads its own target.
  for (int axis = 0; axis < 2; axis++) {
    backdropPass b{backdropPass::Blur, axis, 1 - axis, tw, th, {}};
    b.constants.Limit = {i32(tw - 1), i32(th - 1)};
    b.constants.Dir = {axis == 0 ? 1 : 0, axis == 0 ? 0 : 1};
    b.constants.Radius = i32(radius);
    b.constants.Sigma = sigma;
    out.push_back(b);
  }
  return out;
}

std::array<float, 4> clearColor(scene::Color c) {
  // White with alpha 51 gives 0.2 in all four channels.
  const float a = c.A / 255.0f;
  return {c.R / 255.0f * a, c.G / 255.0f * a, c.B / 255.0f * a, a};
}

const std::array<inputElement, 14> kInputLayout = {{
    {"RECT", 0, offsetof(gpu::Instance, Rect)},
    {"RADII", 0, offsetof(gpu::Instance, Radii)},
    {"INNER", 0, offsetof(gpu::Instance, Inner)},
    {"COLOR", 0, offsetof(gpu::Instance, Color)},
    {"COLOR", 1, offsetof(gpu::Instance, Color2)},
    {"COLOR", 2, offsetof(gpu::Instance, Border)},
    {"GRAD", 0, offsetof(gpu::Instance, Grad)},
    {"UV", 0, offsetof(gpu::Instance, UV)},
    {"CLIP", 0, offsetof(gpu::Instance, Clip)},
    {"CLIPR", 0, offsetof(gpu::Instance, ClipRadii)},
    {"PARAMS", 0, offsetof(gpu::Instance, Params)},
    {"TRANSFORM", 0, offsetof(gpu::Instance, Transform0)},
    {"TRANSFORM", 1, offsetof(gpu::Instance, Transform1)},
    {"TRANSFORM", 2, offsetof(gpu::Instance, Transform2)},
}};

}  // namespace kivo::d3d11
