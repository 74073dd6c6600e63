// Element transitions: the record operations, colour blends and the layout-time state
// machine of enters, moves, exits and shared-element flights.
#include "kivo/ui/transition.h"

#include <cmath>
#include <numbers>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

uint8_t ElementTransition::properties() const {
  uint8_t p = (Position ? 1 : 0) | (Size ? 2 : 0) | (Colors ? 4 : 0);
  return p == 0 ? 7 : p;
}

Transform tbox::turn() const {
  float sc = v[5], rot = v[6];
  if (sc == 1 && rot == 0) return Transform{};
  return Scaling(sc, sc).Then(Rotation(rot));
}

Duration transition::duration() const {
  using std::chrono::milliseconds;
  if (t.Animation) {
    const Animation& a = *t.Animation;
    if (a.Duration.count() > 0) return a.Duration;
    if (a.Spring.Duration.count() > 0) return a.Spring.Duration;
    if (a.Spring.Stiffness == 0 && a.Spring.Damping == 0) return milliseconds(500);
    auto [m, k, d, eps] = a.Spring.physics();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(2 * std::numbers::pi * std::sqrt(m / k)));
  }
  return t.Duration.count() > 0 ? t.Duration : Duration(milliseconds(200));
}

Animation transition::animation() const {
  if (t.Animation) return *t.Animation;
  Animation a;
  a.Duration = duration();
  a.Ease = t.Ease ? t.Ease : Easing(EaseOut);
  return a;
}

void transition::head(uint8_t mask, Time now, const tbox& box) {
  Animation a = animation();
  for (size_t i = 0; i < 7; i++)
    if ((kChannelBits[i] & mask) != 0) headFor(ch[i], a, now, box[i]);
  moving |= mask;
}

void transition::follow(uint8_t props, const tbox& nb) {
  for (size_t i = 0; i < 4; i++) {
    if ((kChannelBits[i] & props) != 0 || !ch[i].moving) continue;
    float old = target[i];
    if (nb[i] == old) continue;
    bool size = i >= 2;
    if (size && old > 0)
      ch[i].scale(static_cast<double>(nb[i]) / old);
    else
      ch[i].shift(static_cast<double>(nb[i]) - old);
  }
}

tbox transition::sample(Time now, const tbox& box) {
  uint8_t still = 0;
  tbox out;
  for (size_t i = 0; i < 7; i++) {
    if ((kChannelBits[i] & moving) != 0) {
      ch[i].advance(now);
      if (ch[i].moving || ch[i].pending) still |= kChannelBits[i];
    } else {
      ch[i].rest(box[i], now);
    }
    out[i] = static_cast<float>(ch[i].value);
  }
  moving &= still;
  if (moving == 0) {
    collapse = 0;
    return box;
  }
  return out;
}

void transition::rest(const tbox& box, Time now) {
  for (size_t i = 0; i < 7; i++) ch[i] = channel::restingAt(box[i], now);
  moving = 0;
  collapse = 0;
}

Color mixPremultiplied(float t, const Color& a, const Color& b) {
  float aa = a.A / 255.0f, ab = b.A / 255.0f;
  float al = aa + (ab - aa) * t;
  if (al <= 0) return Color{};
  uint8_t A = al >= 1 ? 255 : static_cast<uint8_t>(al * 255 + 0.5f);
  if (a.wide.none() && b.wide.none()) {
    auto ch = [&](uint8_t x, uint8_t y) {
      float v = (x * aa + (y * ab - x * aa) * t) / al + 0.5f;
      return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return Color(ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), A);
  }
  Color c = mixWide(t * ab / al, a, b);
  c.A = A;
  return c;
}

void engine::animateColors(node* n, transition& r) {
  if ((r.t.properties() & 4) == 0 || r.colorFrame == frame) return;
  Time now = c.now;
  std::array<Color, 2> declared{n->bg, n->borderC};
  if (!r.colorSet || r.colorFrame + 1 != frame || (declared != r.colorTarget && instant())) {
    r.colorMoving = false;
  } else if (declared != r.colorTarget) {
    r.colorFrom = r.colorShown;
    r.colorMoving = true;
    r.colorK = channel::restingAt(0, now);
    headFor(r.colorK, r.animation(), now, 1);
  }
  r.colorTarget = r.colorShown = declared;
  r.colorSet = true;
  r.colorFrame = frame;
  if (r.colorMoving) {
    r.colorK.advance(now);
    if (r.colorK.moving || r.colorK.pending) {
      auto t = static_cast<float>(std::clamp(r.colorK.value, 0.0, 1.0));
      for (size_t i = 0; i < 2; i++) r.colorShown[i] = mixPremultiplied(t, r.colorFrom[i], declared[i]);
      animating = true;
    } else {
      r.colorMoving = false;
    }
  }
  if (!r.t.Match.empty()) {
    auto it = matched.find(r.t.Match);
    if (it != matched.end() && it->second.id == n->id) it->second.colors = r.colorShown;
  }
  n->bg = r.colorShown[0];
  n->borderC = r.colorShown[1];
}

}  // namespace kivo::ui
