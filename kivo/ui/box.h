// The records of box painting that elements carry (gradients, stripes, shadows, dividers)
// and the scroll-bar geometry shared by painting and scroll-bar hit testing.
#pragma once

#include <array>
#include <cstdint>

#include "kivo/ui/style/color.h"
#include "kivo/ui/transform.h"

namespace kivo::ui {

struct node;

// A linear gradient: Angle in degrees clockwise from pointing up; From sits at Start and To
// at End as fractions of the gradient line (both 0 means 0 and 1).
struct LinearGradient {
  Color From, To;
  float Angle = 0;
  float Start = 0, End = 0;
  bool Oklab = false;  // interpolate in Oklab instead of sRGB
};

// Stripes of colour c over the element's background.
struct stripeFill {
  Color c;
  float width = 0, gap = 0, angle = 0;
};

// An outer or inset box shadow, logical pixels.
struct BoxShadow {
  float x = 0, y = 0, blur = 0, spread = 0;
  Color color;
  bool inset = false;
};

// Lines between the children of a container.
struct dividerRec {
  node* e = nullptr;
  float width = 0;
  Color color;
};

struct barGeometry {
  bool showV = false, showH = false;
  Rect vThumb, hThumb, vTrack, hTrack;
};

// The bars of an element that scrolls (flag 0x10 horizontally, 0x20 vertically), in the
// element's window coordinates; insets are top, right, bottom, left.
barGeometry scrollBars(uint32_t flags, bool rtl, float x, float y, float w, float h, double contentW, double contentH,
                       double scrollX, double scrollY, float barWidth, const std::array<float, 4>& insets);

}  // namespace kivo::ui
