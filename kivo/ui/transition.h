// Element transitions: an element that declares a transition glides to its new place and
// size, enters and exits with a motion (leaving as a ghost copy that outlives it), flies from
// the place of another element that carried the same match key, and blends its background
// and border colours.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "kivo/ui/anykey.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/transform.h"

namespace kivo::ui {

struct node;

// The far end of an enter or exit.
struct Motion {
  float X = 0, Y = 0;
  float Opacity = 0;  // clamped to 0..1; the zero value is fully transparent
  bool Collapse = false;
  float Scale = 0;  // 0 means 1
  float Rotate = 0;

  bool fades() const { return Opacity < 1 && !Collapse; }
};

struct ElementTransition {
  ui::Duration Duration{0};  // 0 or less means 200 ms
  Easing Ease;
  std::shared_ptr<const ui::Animation> Animation;  // replaces Duration and Ease when given
  bool Position = false, Size = false, Colors = false;  // none set means all three
  std::shared_ptr<const ui::Motion> Enter, Exit;
  anyKey Match;

  // Bits: 1 position, 2 size, 4 colours.
  uint8_t properties() const;
};

// x, y, w, h, alpha, scale, rot.
struct tbox {
  std::array<float, 7> v{0, 0, 0, 0, 1, 1, 0};
  static tbox of(float x, float y, float w, float h) { return tbox{{x, y, w, h, 1, 1, 0}}; }
  float& operator[](size_t i) { return v[i]; }
  float operator[](size_t i) const { return v[i]; }
  Transform turn() const;
};

// The property bit of each box channel.
inline constexpr std::array<uint8_t, 7> kChannelBits = {1, 1, 2, 2, 4, 8, 8};

struct transition {
  ElementTransition t;
  uint64_t built = 0, laid = 0;
  node* elem = nullptr;
  uint64_t parent = 0;
  tbox target, next, shown;
  std::array<channel, 7> ch;
  uint8_t moving = 0;
  bool fresh = false;
  uint8_t collapse = 0;
  std::array<Color, 2> colorTarget, colorFrom, colorShown;
  channel colorK;
  bool colorMoving = false, colorSet = false;
  uint64_t colorFrame = 0;
  std::unique_ptr<node> ghost;
  std::vector<std::unique_ptr<node>> ghostKids;
  tbox gone;
  float opacity = 1;
  Transform turn;
  std::array<channel, 4> match;
  bool matching = false;

  Duration duration() const;
  ui::Animation animation() const;
  void head(uint8_t mask, Time now, const tbox& box);
  void follow(uint8_t props, const tbox& nb);
  tbox sample(Time now, const tbox& box);
  void rest(const tbox& box, Time now);
};

struct transitionUse {
  node* e = nullptr;
  ElementTransition t;
  transition* r = nullptr;
};

struct matchRec {
  uint64_t frame = 0;
  uint64_t id = 0;
  Rect box;
  std::array<Color, 2> colors;
};

// Colours blended with premultiplied alpha (transparent ends do not tint the mix).
Color mixPremultiplied(float t, const Color& a, const Color& b);

}  // namespace kivo::ui
