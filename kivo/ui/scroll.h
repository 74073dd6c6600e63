// Scrolling steered by the program: the caller-owned ScrollState that a box publishes its
// position and range to and that glides the box to a requested position, animated wheel
// steps, and scrolling elements into view after layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivo/ui/motion.h"

namespace kivo::ui {

struct node;
struct state;

// A glide in progress toward a requested position.
struct scrollGlide {
  channel x, y;
  std::array<float, 2> to{};
  Animation a;
  bool moved = false;
  uint64_t frame = 0;
  bool placed = false;
  bool wheel = false;  // started by the wheel: further steps add to `to`
};

// A box's scroll position and range as the box publishes them, and the program's way to
// scroll it. The zero value is ready; bind it to a box with TrackScroll in every pass.
struct ScrollState {
  float X = 0, Y = 0;        // position (0 = start)
  float MaxX = 0, MaxY = 0;  // largest positions, published by the place pass
  const Animation* wheelAnimation = nullptr;
  std::unique_ptr<scrollGlide> glide;

  // Glides the box to (x, y) as `a` describes (the zero Animation is the default spring).
  void ScrollTo(float x, float y, const Animation& a = Animation{});
  // Wheel steps on the box glide with `a` (none: they scroll at once).
  void AnimateWheel(const Animation* a);
};

// Where a glide at `at` on its way to v is drawn this frame: at moved by a whole number of
// steps, each a whole number of device pixels at `scale` and a length a float holds exactly
// (one pixel at 100 % and 200 %, three at 150 %), so that the renderer can move last frame's
// pixels instead of drawing the moved content again.
double glideStep(double at, double v, float scale);
// Takes a program-set position of the box's bound state into the box, advancing its glide;
// true when the box's position changed.
bool adoptScroll(node* n);
// One step of the glide of the box's bound state.
void glide(node* n, ScrollState& s);
// Binds s (none unbinds) to the box for this pass.
void TrackScroll(node* n, ScrollState* s);
// One animated wheel step of a box; true when it was taken or a glide toward an earlier
// target still runs.
bool wheelBy(state* st, float dx, float dy);
// The process's wheel hook: empty until AnimateWheel installs wheelBy.
using wheelHookFn = bool (*)(state*, float, float);
wheelHookFn wheelHook();
// Scrolls every enclosing scroll box so that n is visible (innermost first).
void reveal(node* n);
// Reveals the first node of each ID found under root, in the order of ids.
void revealAll(node* root, const std::vector<uint64_t>& ids);

}  // namespace kivo::ui
