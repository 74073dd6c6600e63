// The decisions of the Direct3D 11 renderer that need no device: how the swap chain follows a
// live resize, how far the instance buffer and the backdrop textures grow, the passes that
// make an effect's backdrop, when cached textures are dropped, and the GPU-side records the
// programs read. renderer_windows.cpp carries them out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kivo/internal/gpu/instance.h"
#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::d3d11 {

using Clock = std::chrono::steady_clock;

// How long after the last size change the buffers return to the window's exact size.
constexpr Clock::duration kSettle = std::chrono::seconds(1);
// The timer that repaints a window once its size has settled.
constexpr uintptr_t kSettleTimer = 28025;

// The swap chain's size as the renderer keeps it between frames.
struct swapState {
  bool swapChain = false;   // a swap chain exists
  bool swapChain2 = false;  // it answers IDXGISwapChain2 (it can show part of its buffers)
  int64_t w = 0, h = 0;     // the size of the frames being drawn
  int64_t bw = 0, bh = 0;   // the allocated size of the buffers
  bool resizing = false;    // the buffers are over-allocated for a live resize
  Clock::time_point resizedAt{};
};

// What a frame of a given size asks of the swap chain.
struct resizeStep {
  enum Kind : uint8_t {
    None,        // keep everything
    SourceSize,  // only show a w x h part of the present buffers
    Buffers,     // (re)allocate count buffers of bw x bh and show w x h of them
  } kind = None;
  int64_t w = 0, h = 0, bw = 0, bh = 0;
  int count = 0;
  bool armSettle = false;  // restart the settle timer
};

// The step for a frame of width x height at now. It updates s.resizing and s.resizedAt; the
// caller records w, h, bw and bh once the step has succeeded.
resizeStep planResize(swapState& s, int64_t width, int64_t height, Clock::time_point now);

// The instance buffer's capacity for n instances: cap when it holds them, else one and a half
// times n and at least 1024.
int64_t instanceCapacity(int64_t cap, int64_t n);

// Sizes of the textures that effects' backdrops pass through; they only grow.
struct backdropSizes {
  int64_t grabW = 0, grabH = 0;  // the copy of the area under the effect
  int64_t bdW = 0, bdH = 0;      // each of the two pass targets
};
struct backdropFit {
  backdropSizes size;
  bool grab = false;      // grab must be made at size.grabW x size.grabH
  bool backdrop = false;  // both targets must be made at size.bdW x size.bdH
};
backdropFit fitBackdrops(const backdropSizes& have, const std::vector<scene::Backdrop>& backdrops);

// One pass of a backdrop: its program reads the source and writes tw x th texels of the target.
struct backdropPass {
  enum Program : uint8_t { Down, Blur } program = Down;
  int source = 0;  // -1 the grab, 0 or 1 the backdrop textures
  int target = 0;  // 0 or 1
  int64_t tw = 0, th = 0;
  gpu::Pass constants;
};
// The passes for one backdrop: the downsampling pass, then, when the radius is at least 1,
// a horizontal and a vertical blur; the result always ends in backdrop texture 0.
std::vector<backdropPass> backdropPasses(const scene::IRect& area, int64_t down, int64_t radius, float sigma);

// Cached image textures are looked at every 120 frames and dropped when not used for more
// than 240.
constexpr uint64_t kSweepEvery = 120;
constexpr uint64_t kIdleFrames = 240;
inline bool sweepFrame(uint64_t frame) { return frame % kSweepEvery == 0; }
inline bool idleImage(uint64_t lastFrame, uint64_t frame) { return frame > lastFrame && frame - lastFrame > kIdleFrames; }

// The scene's clear colour premultiplied, as ClearRenderTargetView takes it.
std::array<float, 4> clearColor(scene::Color c);

// The constant buffer of the instance programs (b0): the target's size and the sizes of the
// textures the pixel stage samples, which it is not asked to look up itself.
struct globals {
  float viewport[2];
  float pad[2];
  float atlasSize[4];  // the mask atlas's width and height, then the colour atlas's
  float imageSize[4];  // the bound image's width and height, then two unused floats
};
static_assert(sizeof(globals) == 48);

// The input layout: one four-float element per instance vector, in the instance's order.
struct inputElement {
  const char* semantic;
  unsigned index;
  unsigned offset;
};
extern const std::array<inputElement, 14> kInputLayout;

}  // namespace kivo::d3d11
