// Poses: an element drawn moved, scaled, turned or faded without touching layout. A pose is
// sampled at commit onto five channels; frames in which only poses move are repaint-only:
// the engine recomputes the world transforms of posed elements and paints again.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "kivo/internal/scene/geom.h"

#include "kivo/ui/motion.h"

namespace kivo::ui {

struct node;
struct engine;

struct Pose {
  float X = 0, Y = 0;
  float Scale = 0;   // 0 means 1
  float Rotate = 0;  // degrees, clockwise on screen
  float Fade = 0;    // 0 shown .. 1 invisible, clamped

  // The five channel targets: X, Y, Scale (1 for 0), Rotate, Fade clamped to 0..1.
  std::array<double, 5> vals() const;
  bool operator==(const Pose&) const = default;
};

struct poseRec {
  std::array<channel, 5> ch;
  uint64_t frame = 0;
  bool moving() const;
};

// A pointer drag shown through the pose: two channels for the offset and the frame of its
// last update (the drag and drop code fills it in).
struct dragRec {
  std::array<channel, 2> ch;
  uint64_t frame = 0;
  uint8_t axes = 0;  // bit 1 horizontal, bit 2 vertical
  scene::Rect bounds;
  bool bounded = false, rigid = false, pressing = false, caught = false;
  scene::Vec2 from, own;
  // The offset shown: the channels, clamped to the bounds on the dragged axes when rigid.
  std::pair<float, float> shown() const;
  float shownX() const { return static_cast<float>(ch[0].value); }
  float shownY() const { return static_cast<float>(ch[1].value); }
};

}  // namespace kivo::ui
