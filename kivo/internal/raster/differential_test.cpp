// Differential tests over random scenes: the retained renderer must equal a fresh full render
// after every frame of a sequence of changes, and banded drawing on 8 workers must equal
// drawing on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::raster {
namespace {

// Stamps each glyph run as a painter that draws kept lines again does (see scene::Op::Stamp):
// runs whose glyphs are untransformed with whole Ys get a stamp of what they are but for one
// offset of every Y (their fields, and each Y less the first's), so that one stamp means the
// same glyphs in any frame. Returns the runs stamped.
size_t stampRuns(scene::Scene& s) {
  size_t stamped = 0;
  for (scene::Op& o : s.Ops) {
    o.Stamp = 0;
    if (o.Kind != scene::Kind::Glyphs || o.Start < 0 || o.End <= o.Start ||
        static_cast<size_t>(o.End) > s.Glyphs.size())
      continue;
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](const void* p, size_t n) {
      for (size_t k = 0; k < n; k++) h = (h ^ static_cast<const uint8_t*>(p)[k]) * 0x100000001b3ull;
    };
    bool whole = true;
    const float y0 = s.Glyphs[static_cast<size_t>(o.Start)].Y;
    for (int32_t k = o.Start; k < o.End; k++) {
      const scene::Glyph& g = s.Glyphs[static_cast<size_t>(k)];
      whole = whole && !g.Transform.Set && std::fabs(g.Y) < 4194304 && std::floor(g.Y) == g.Y;
      const float dy = g.Y - y0;
      mix(&g.X, sizeof g.X);
      mix(&dy, sizeof dy);
      for (const void* f : {static_cast<const void*>(&g.W), static_cast<const void*>(&g.H)}) mix(f, sizeof(float));
      for (uint16_t v : {g.U, g.V, g.UW, g.VH, g.Wide}) mix(&v, sizeof v);
      mix(&g.Color, sizeof g.Color);
      for (bool b : {g.Colored, g.Subpixel, g.Thin}) mix(&b, sizeof b);
    }
    if (!whole) continue;
    o.Stamp = h | 1;
    stamped++;
  }
  return stamped;
}

class World {
 public:
  // With wholeGlyphs, glyphs stand on whole pixels down the frame, as text on baselines does,
  // and but for a fractional shift (shiftSomeRun) stay there; else half of them do.
  World(uint32_t seed, int64_t w, int64_t h, bool wholeGlyphs = false) : rng_(seed), w_(w), h_(h), whole_(wholeGlyphs) {
    s.Width = w;
    s.Height = h;
    s.Scale = 1;
    s.Clear = {40, 44, 52, 255};
    s.MaskAtlas = std::make_shared<scene::Atlas>(64, 1);
    s.ColorAtlas = std::make_shared<scene::Atlas>(64, 4);
    for (int i = 0; i < 8; i++) rewriteCell(i);
    for (int i = 0; i < 3; i++) pictures_.push_back(picture());
    // Glyph runs keep fixed ranges of the first 60 glyphs, but for runs that moved to the 60
    // spare ones; their glyphs move around.
    for (int i = 0; i < 120; i++) s.Glyphs.push_back(glyph());
    // Effect entries: backdrop readers with several blurs, a program without a backdrop, and
    // an effect the CPU cannot draw.
    auto bare = std::make_shared<scene::Effect>();
    s.Effects = {scene::EffectOp{reader_.effect, 0, {}}, scene::EffectOp{reader_.effect, 3, {}},
                 scene::EffectOp{reader_.effect, 9, {}}, scene::EffectOp{paint_.effect, 0, {}},
                 scene::EffectOp{bare, 0, {}}};
  }

  // Rewrites the texels of one random cell of each atlas.
  void rewriteSomeCell() { rewriteCell(pick(8)); }

  void populate(int n) {
    for (int i = 0; i < n; i++) insert(s.Ops.size());
  }

  // One to three random changes, as a frame of a live window would bring.
  void mutate() {
    const int n = 1 + pick(3);
    for (int k = 0; k < n; k++) {
      const size_t i = static_cast<size_t>(pick(static_cast<int>(s.Ops.size())));
      switch (pick(17)) {
        case 16:
          moveSomeRun();
          break;
        case 0:
          s.Ops[i].Color = color();
          break;
        case 13:
          resize(s.Ops[i]);
          break;
        case 14:
          growSomeRun();
          break;
        case 1:
          s.Ops[i].Rect.X += real(-12, 12);
          s.Ops[i].Rect.Y += real(-12, 12);
          break;
        case 2:
          insert(i);
          break;
        case 3:
          if (s.Ops[i].Kind != scene::Kind::PushClip && s.Ops[i].Kind != scene::Kind::PopClip)
            s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        case 4: {
          auto& p = pictures_[static_cast<size_t>(pick(3))];
          p->Pix[static_cast<size_t>(pick(static_cast<int>(p->Pix.size() / 4)) * 4)] ^= 0xff;
          p->Changed();
          break;
        }
        case 5:
          rewriteCell(pick(8));
          break;
        case 6: {
          scene::Glyph& g = s.Glyphs[static_cast<size_t>(pick(60))];
          g.X = real(-4, static_cast<float>(w_));
          g.Y = real(-4, static_cast<float>(h_));
          if (whole_) g.Y = std::round(g.Y);
          break;
        }
        case 7:
          s.Ops[i].Radii = {real(0, 15), real(0, 15), real(0, 15), real(0, 15)};
          s.Ops[i].Continuous = pick(3) == 0;
          break;
        case 8:
          s.Ops[i].Opacity = pick(2) ? 0 : real(0.1f, 1);
          break;
        case 9:
          if (pick(8) == 0) s.Clear = color();
          break;
        case 10:
          if (s.Ops[i].Transform.Set) s.Ops[i].Transform = pick(2) ? transform(s.Ops[i].Rect) : scene::Affine{};
          break;
        case 11:
          s.Effects[static_cast<size_t>(pick(3))].Blur = real(0, 10);
          break;
        case 12:
          s.Glyphs[static_cast<size_t>(pick(60))].Transform = pick(2) ? transform({0, 0, 8, 8}) : scene::Affine{};
          break;
        case 15:
          shiftSomeRun();
          break;
      }
    }
  }

  // A panel as a window lays out its background: the whole window, a sidebar down its full
  // height, a bar across its full width or a large block, at the bottom of the list or
  // anywhere in it, now and then inside a clip of its own. Most are opaque plain fills, which
  // write over whatever lies beneath them; the rest only look alike and blend (translucent,
  // faded, gradient, picture, bordered, turned).
  void panel() {
    scene::Op o;
    o.Kind = scene::Kind::Fill;
    o.Color = {static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 255};
    const float w = static_cast<float>(w_), h = static_cast<float>(h_);
    switch (pick(4)) {
      case 0:
        o.Rect = {real(-2, 0.5f), real(-2, 0.5f), w + 4, h + 4};
        break;
      case 1:
        o.Rect = {pick(2) == 0 ? 0 : real(0, w / 2), real(-2, 0.5f), real(20, w / 2), h + 4};
        break;
      case 2:
        o.Rect = {real(-2, 0.5f), real(-10, h), w + 4, real(4, h / 3)};
        break;
      default:
        o.Rect = {real(-20, w / 2), real(-20, h / 2), real(40, w), real(20, h / 2)};
        break;
    }
    if (pick(2) == 0) o.Rect = {std::round(o.Rect.X), std::round(o.Rect.Y), std::round(o.Rect.W), std::round(o.Rect.H)};
    if (pick(3) == 0) {
      o.Radii = {real(0, 20), real(0, 20), real(0, 20), real(0, 20)};
      o.Continuous = pick(3) == 0;
    }
    switch (pick(12)) {
      case 0:
        o.Color.A = static_cast<uint8_t>(pick(255));
        break;
      case 1:
        o.Opacity = real(0.1f, 0.99f);
        break;
      case 2:
        o.Paint = static_cast<scene::Paint>(1 + pick(2));
        o.Color2 = color();
        o.Gradient = {o.Rect.X, o.Rect.Y, o.Rect.X + real(-40, 80), o.Rect.Y + real(-40, 80)};
        break;
      case 3:
        o.Image = pictures_[static_cast<size_t>(pick(3))];
        break;
      case 4:
        o.Border = {real(0, 4), real(0, 4), real(0, 4), real(0, 4)};
        o.BorderColor = color();
        break;
      case 5:
        o.Transform = transform(o.Rect);
        break;
      default:
        break;
    }
    const size_t at = pick(3) == 0 ? 0 : static_cast<size_t>(pick(static_cast<int>(s.Ops.size()) + 1));
    s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), o);
    if (pick(4) == 0) {
      scene::Op c = testing::clipOp(rect());
      if (pick(2) == 0) {  // turned, its box at the origin as a transformed clip's box is
        c.Transform = scene::Translation(c.Rect.X, c.Rect.Y).Mul(scene::Rotation(real(-30, 30)));
        c.Rect = {0, 0, c.Rect.W, c.Rect.H};
      }
      s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), c);
      s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at + 2), testing::popOp());
    }
  }

  // Changes one end or one side of a box: it grows or shrinks along one axis, by whole pixels
  // or not, keeping its other edges (a table or a code block that grows by a line).
  void resize(scene::Op& o) {
    const float by = pick(2) == 0 ? static_cast<float>(pick(25) - 12) : real(-12, 12);
    float& start = pick(2) == 0 ? o.Rect.Y : o.Rect.X;
    float& length = &start == &o.Rect.Y ? o.Rect.H : o.Rect.W;
    if (pick(3) == 0) start -= by;  // the near end moves, the far one stays
    length = std::max(0.5f, length + by);
  }

  // A glyph run gains or loses glyphs at its end (a letter typed, a word streamed), now and
  // then while the texels of some glyphs are rewritten.
  void growSomeRun() {
    for (int tries = 0; tries < 8; tries++) {
      scene::Op& o = s.Ops[static_cast<size_t>(pick(static_cast<int>(s.Ops.size())))];
      if (o.Kind != scene::Kind::Glyphs || o.End > 60) continue;
      o.End = std::clamp(o.End + pick(7) - 3, o.Start, 60);
      if (pick(3) == 0) rewriteCell(pick(8));
      return;
    }
  }

  // The glyphs of a run move up or down together by whole pixels (or sideways, or by a
  // fraction): a stamped run keeps its stamp while its glyphs stand elsewhere.
  void shiftSomeRun() {
    for (int tries = 0; tries < 8; tries++) {
      const scene::Op& o = s.Ops[static_cast<size_t>(pick(static_cast<int>(s.Ops.size())))];
      if (o.Kind != scene::Kind::Glyphs || o.Start < 0 || o.End > 60) continue;
      const int how = pick(4);
      const float by = how == 3 ? real(-3, 3) : static_cast<float>(pick(9) - 4);
      for (int32_t k = o.Start; k < o.End; k++) {
        scene::Glyph& g = s.Glyphs[static_cast<size_t>(k)];
        (how == 2 ? g.X : g.Y) += by;
      }
      return;
    }
  }

  // A run's glyphs are copied to other slots of the list (the 60 spare ones past the first 60
  // mostly), over what stood there, and the run points at them (a painter that lays out the
  // glyph list in another order): the run draws the same, from another place in the list.
  void moveSomeRun() {
    for (int tries = 0; tries < 8; tries++) {
      scene::Op& o = s.Ops[static_cast<size_t>(pick(static_cast<int>(s.Ops.size())))];
      if (o.Kind != scene::Kind::Glyphs || o.Start < 0 || o.End > 60 || o.End <= o.Start) continue;
      const int32_t n = o.End - o.Start, to = pick(121 - n);
      std::vector<scene::Glyph> run(s.Glyphs.begin() + o.Start, s.Glyphs.begin() + o.End);
      std::copy(run.begin(), run.end(), s.Glyphs.begin() + to);
      o.Start = to;
      o.End = to + n;
      return;
    }
  }

  // Resizes a random box that is not a clip's end.
  void resizeSome() {
    scene::Op& o = s.Ops[static_cast<size_t>(pick(static_cast<int>(s.Ops.size())))];
    if (o.Kind != scene::Kind::PopClip) resize(o);
  }

  scene::Scene s;

 private:
  int pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  float real(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng_); }
  scene::Color color() {
    const uint8_t a = pick(3) == 0 ? static_cast<uint8_t>(pick(256)) : 255;
    return {static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), a};
  }
  scene::Rect rect() {
    const float x = real(-20, static_cast<float>(w_)), y = real(-20, static_cast<float>(h_));
    const bool snap = pick(2) == 0;
    scene::Rect r{x, y, real(1, static_cast<float>(w_) / 2), real(1, static_cast<float>(h_) / 2)};
    if (snap) r = {std::round(r.X), std::round(r.Y), std::round(r.W) + 1, std::round(r.H) + 1};
    return r;
  }

  std::shared_ptr<scene::Image> picture() {
    const int64_t w = 1 + pick(12), h = 1 + pick(12);
    std::vector<uint8_t> pix(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < pix.size(); i += 4) {
      const uint8_t a = static_cast<uint8_t>(pick(256));
      pix[i + 3] = a;
      for (int k = 0; k < 3; k++) pix[i + static_cast<size_t>(k)] = static_cast<uint8_t>(pick(a + 1));
    }
    return scene::NewImageRGBA(w, h, std::move(pix));
  }

  // Cell i of each atlas: 8 x 8 texels at (i * 8, 0).
  void rewriteCell(int i) {
    std::vector<uint8_t> m(64), c(256);
    for (auto& b : m) b = static_cast<uint8_t>(pick(4) == 0 ? 255 : pick(256));
    for (auto& b : c) b = static_cast<uint8_t>(pick(256));
    s.MaskAtlas->Put(i * 8, 0, 7, 7, m.data(), 8);
    s.ColorAtlas->Put(i * 8, 0, 7, 7, c.data(), 32);
  }

  scene::Glyph glyph() {
    scene::Glyph g;
    g.X = real(-4, static_cast<float>(w_));
    g.Y = real(-4, static_cast<float>(h_));
    if (pick(2) == 0 || whole_) g.Y = std::round(g.Y);  // on a baseline, as text is drawn
    g.U = static_cast<uint16_t>(pick(8) * 8);
    g.W = g.UW = static_cast<uint16_t>(1 + pick(7));
    g.H = g.VH = static_cast<uint16_t>(1 + pick(7));
    g.Color = color();
    const int kind = pick(6);
    g.Colored = kind == 0;
    g.Subpixel = kind == 1;
    g.Thin = pick(4) == 0;
    return g;
  }

  // A turn about the box's centre, now and then with a slight perspective.
  scene::Affine transform(const scene::Rect& r) {
    const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    scene::Affine turn = scene::Rotation(real(-40, 40));
    if (pick(4) == 0) turn = scene::Projective(1, 0, 0, 1, 0, 0, real(-0.004f, 0.004f), real(-0.004f, 0.004f)).Mul(turn);
    return scene::Translation(cx, cy).Mul(turn).Mul(scene::Translation(-cx, -cy));
  }

  scene::Op op() {
    scene::Op o;
    o.Rect = rect();
    o.Color = color();
    if (pick(3) == 0) o.Radii = {real(0, 15), real(0, 15), real(0, 15), real(0, 15)};
    o.Continuous = pick(4) == 0;
    if (pick(4) == 0) o.Opacity = real(0.1f, 1);
    switch (pick(13)) {
      case 0:
      case 1:
      case 2:
        o.Kind = scene::Kind::Fill;
        o.Paint = static_cast<scene::Paint>(pick(4));
        o.Color2 = color();
        if (o.Paint == scene::Paint::Stripes) {
          o.Gradient = {0.8f, 0.6f, real(0.5f, 4), real(5, 12)};
        } else {
          o.Gradient = {o.Rect.X, o.Rect.Y, o.Rect.X + real(-40, 80), o.Rect.Y + real(-40, 80)};
        }
        if (pick(2) == 0) {
          o.Border = {real(0, 4), real(0, 4), real(0, 4), real(0, 4)};
          o.BorderColor = color();
          o.Dashed = pick(2) == 0;
        }
        break;
      case 3:
      case 4:
        o.Kind = scene::Kind::Shadow;
        o.Blur = pick(4) == 0 ? real(0, 1) : real(1, 24);
        o.Inset = pick(3) == 0;
        if (o.Inset) {
          o.Cast = o.Rect;
          o.Rect = {o.Rect.X + 4, o.Rect.Y + 3, o.Rect.W - 8, o.Rect.H - 6};
        } else if (pick(2) == 0) {
          o.Cast = {o.Rect.X + 2, o.Rect.Y + 2, o.Rect.W - 4, o.Rect.H - 4};
        }
        o.CastRadii = o.Radii;
        break;
      case 5:
      case 6: {
        o.Kind = scene::Kind::Glyphs;
        o.Start = pick(60);
        o.End = std::min(60, o.Start + pick(10));
        if (pick(4) == 0) {
          o.Paint = static_cast<scene::Paint>(1 + pick(2));
          o.Color2 = color();
          o.Gradient = {0, 0, static_cast<float>(w_), static_cast<float>(h_)};
        }
        break;
      }
      case 7:
      case 8: {
        o.Kind = scene::Kind::Image;
        o.Image = pictures_[static_cast<size_t>(pick(3))];
        const float iw = static_cast<float>(o.Image->W), ih = static_cast<float>(o.Image->H);
        o.Src = {real(-1, iw / 2), real(-1, ih / 2), real(0.5f, iw), real(0.5f, ih)};
        if (pick(4) == 0) o.Src = {o.Src.X + o.Src.W, o.Src.Y, -o.Src.W, o.Src.H};
        o.Pixelated = pick(2) == 0;
        o.Grayscale = pick(5) == 0;
        if (pick(2) == 0) o.Color = {};
        break;
      }
      case 9:
        o.Kind = scene::Kind::Hole;
        break;
      case 12:
        // Effects the size of a panel or a button: a backdrop reader redraws its whole
        // sampling area with any damage that touches it.
        o.Kind = scene::Kind::Effect;
        o.Start = pick(6);  // 5 is past the table
        o.Rect.W = std::min(o.Rect.W, 70.0f);
        o.Rect.H = std::min(o.Rect.H, 50.0f);
        break;
      case 10:
        o.Kind = scene::Kind::PushClip;
        if (pick(4) == 0) {
          o.Transform = scene::Translation(o.Rect.X, o.Rect.Y).Mul(scene::Rotation(real(-30, 30)));
          o.Rect = {0, 0, o.Rect.W, o.Rect.H};
        }
        break;
      default:
        o.Kind = scene::Kind::Fill;
        break;
    }
    return o;
  }

  // Inserts a random op at i; a clip comes with its pop a few ops later, as the painter
  // brackets an element's content.
  void insert(size_t i) {
    scene::Op o = op();
    if (o.Kind != scene::Kind::PushClip && pick(5) == 0) {
      // Turned cards and badges; the transformed path is the slow one, kept for small ops.
      o.Rect.W = std::min(o.Rect.W, 90.0f);
      o.Rect.H = std::min(o.Rect.H, 70.0f);
      o.Transform = transform(o.Rect);
    }
    s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(i), o);
    if (o.Kind == scene::Kind::PushClip) {
      const size_t end = std::min(s.Ops.size(), i + 1 + static_cast<size_t>(pick(8)));
      s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(end), testing::popOp());
    }
  }

  std::mt19937 rng_;
  int64_t w_, h_;
  bool whole_;
  testing::probeEffect reader_{true}, paint_{false};
  std::vector<std::shared_ptr<scene::Image>> pictures_;
};

// A frame buffer holding noise, as a reused buffer would: a render must write every pixel.
Image noise(int64_t w, int64_t h) {
  Image img = NewImage(w, h);
  for (size_t i = 0; i < img.Pix.size(); i++) img.Pix[i] = static_cast<uint8_t>(i * 131 + (i >> 9) * 7);
  return img;
}

// Now and then a frame goes back to one of the last few (an undo, a hover that ends): what the
// renderer kept of the frame before must then be what that frame drew, not an older copy that
// happens to match the frame it went back to.
TEST(Differential, RetainedEqualsFreshAfterEveryFrame) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    World world(seed, 240, 180, seed != 2);
    world.populate(50);
    for (int k = 0; k < 3; k++) world.panel();
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<scene::Scene> past;
    Renderer r;
    size_t partial = 0, stamped = 0;
    for (int frame = 0; frame < 90; frame++) {
      stamped += stampRuns(world.s);
      const std::vector<IRect>& damage = r.Render(world.s);
      if (!(damage.size() == 1 && damage[0] == IRect::Of(0, 0, 240, 180))) partial++;
      Image fresh = noise(240, 180);
      Render(fresh, world.s);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame;
      past.push_back(world.s);
      if (past.size() > 3) past.erase(past.begin());
      if (pick(4) == 0) {
        world.s = past[static_cast<size_t>(pick(static_cast<int>(past.size())))];
      } else if (pick(6) != 0) {  // else the frame stays as it was
        world.mutate();
      }
    }
    EXPECT_GT(partial, 15u) << "seed " << seed;  // the sequence exercised partial redraws
    if (seed != 2) {
      EXPECT_GT(stamped, 100u) << "seed " << seed;  // and stamped runs
    }
  }
}

// A World's ops as the content of a scrolled area low in a tall window, where coordinates
// have fewer fraction bits and sums round differently on either side of 256 and 1024: each
// frame the content is placed at the area's origin minus the scroll offset, as layout does.
// With fine set, the origin and every position and length of the content are multiples of
// 1/256 (with as many bits of fraction as that allows), corner radii too unless wildRadii;
// otherwise they are as they come.
// With nested, ops 4 to 11 of the content sit in a box of their own that reports a scrolled
// area of its own, listed first, as a wide table's sideways scroller inside a list does.
// With wholeGlyphs, glyphs land on whole pixels where they are placed, as text is drawn on
// rounded baselines, and runs are stamped (stampRuns).
scene::Scene scrolled(const scene::Scene& content, float scrollX, float scrollY, bool rounded, bool fine,
                      bool wildRadii, bool nested = false, bool wholeGlyphs = false) {
  const float ox = (fine ? 200.25390625f : 200.3f) - scrollX, oy = (fine ? 950.79296875f : 950.793f) - scrollY;
  auto q = [&](float& v) {
    if (fine) v = std::round(v * 256) / 256;
  };
  scene::Scene s;
  s.Width = 320;
  s.Height = 1100;
  s.Scale = 1;
  s.Clear = content.Clear;
  s.MaskAtlas = content.MaskAtlas;
  s.ColorAtlas = content.ColorAtlas;
  s.Effects = content.Effects;
  s.Glyphs = content.Glyphs;
  for (scene::Glyph& g : s.Glyphs) {
    q(g.X);
    q(g.Y);
    g.X += ox;
    g.Y += oy;
    if (wholeGlyphs) {
      g.X = std::floor(g.X);
      g.Y = std::round(g.Y);
    }
  }
  s.Ops.push_back(testing::fillOp({0, 0, 320, 1100}, {30, 34, 40, 255}));
  const scene::Radii r = rounded ? scene::Radii{9, 9, 9, 9} : scene::Radii{};
  // Its edges off the pixel grid: the content's pixels along them are partly covered.
  s.Ops.push_back(testing::clipOp({190, 940.5f, 119.75f, 150}, r));
  const int32_t start = static_cast<int32_t>(s.Ops.size());
  int32_t inner = -1, innerEnd = -1;
  for (size_t k = 0; k < content.Ops.size(); k++) {
    scene::Op o = content.Ops[k];
    // The nested box opens before op 4 and closes after op 11, unless that would cross one of
    // the content's own clips.
    if (nested && k == 4) {
      int depth = 0;
      for (size_t m = 4; m < 12 && m < content.Ops.size(); m++) {
        depth += content.Ops[m].Kind == scene::Kind::PushClip ? 1 : content.Ops[m].Kind == scene::Kind::PopClip ? -1 : 0;
        if (depth < 0) break;
      }
      if (depth == 0 && content.Ops.size() > 12) {
        s.Ops.push_back(testing::clipOp({ox + 5, oy - 10, 70, 400}));
        inner = static_cast<int32_t>(s.Ops.size());
      }
    }
    if (inner >= 0 && innerEnd < 0 && k == 12) {
      innerEnd = static_cast<int32_t>(s.Ops.size());
      s.Ops.push_back(testing::popOp());
    }
    for (float* v : {&o.Rect.X, &o.Rect.Y, &o.Rect.W, &o.Rect.H, &o.Cast.X, &o.Cast.Y, &o.Cast.W, &o.Cast.H, &o.Blur})
      q(*v);
    for (auto* list : {&o.Border, &o.Gradient, &o.CastRadii})
      for (float& v : *list) q(v);
    if (!wildRadii)
      for (float& v : o.Radii) q(v);
    // A glyph run places its glyphs one by one; its rectangle, unused, stays (as the painter
    // leaves it), so that a moved run can be found again.
    if (o.Kind != scene::Kind::Glyphs) {
      o.Rect.X += ox;
      o.Rect.Y += oy;
    }
    if (o.Paint == scene::Paint::Linear || o.Paint == scene::Paint::Oklab) {
      o.Gradient = {o.Gradient[0] + ox, o.Gradient[1] + oy, o.Gradient[2] + ox, o.Gradient[3] + oy};
    }
    if (o.Kind == scene::Kind::Shadow && o.Inset) {
      o.Cast.X += ox;
      o.Cast.Y += oy;
    }
    s.Ops.push_back(o);
  }
  const int32_t end = static_cast<int32_t>(s.Ops.size());
  s.Ops.push_back(testing::popOp());
  // Something over the area that stays where it is, a line down its right edge and the ring of
  // the panel the list lies in, whose right side runs inside the list's clip.
  s.Ops.push_back(testing::fillOp({250.5f, 1000.25f, 30, 20}, {255, 255, 255, 70}, {4, 4, 4, 4}));
  s.Ops.push_back(testing::fillOp({305, 940, 1, 150}, {255, 255, 255, 60}));
  scene::Op ring = testing::fillOp({189, 939, 120, 152}, {}, r);
  ring.Border = {1, 1, 1, 1};
  ring.BorderColor = {90, 90, 90, 255};
  s.Ops.push_back(ring);
  if (inner >= 0) s.Scrolls.push_back(scene::ScrollArea{2, 0, 0, inner, innerEnd});
  s.Scrolls.push_back(scene::ScrollArea{1, scrollX, scrollY, start, end});
  if (wholeGlyphs) stampRuns(s);
  return s;
}

// The retained renderer moves a scrolled area's pixels when its content moved by whole pixels;
// the moved pixels of every op kind must be those a fresh render draws there. Random content
// of every kind, scrolled by whole and fractional steps, along and across, while it changes.
TEST(Differential, MovedAreasEqualFreshAfterEveryFrame) {
  for (uint32_t seed = 11; seed < 27; seed++) {
    const bool fine = seed % 3 != 0, wildRadii = seed % 3 == 2;
    // Some lists hold content narrower than their clip, some a scrolled box of their own.
    const bool narrow = seed % 4 == 1, nested = seed % 4 >= 2;
    // Some place their glyphs on whole pixels and stamp their runs, as text is drawn.
    const bool whole = seed % 5 < 3;
    World world(seed, narrow ? 60 : 130, 170);
    world.populate(40);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const bool rounded = seed % 2 == 0;
    float sx = 0, sy = 0;
    Renderer r;
    size_t stamped = 0;
    for (int frame = 0; frame < 80; frame++) {
      scene::Scene s = scrolled(world.s, sx, sy, rounded, fine, wildRadii, nested, whole);
      for (const scene::Op& o : s.Ops) stamped += o.Stamp != 0 ? 1 : 0;
      r.Render(s);
      Image fresh = NewImage(s.Width, s.Height);
      scene::Scene again = scrolled(world.s, sx, sy, rounded, fine, wildRadii, nested, whole);
      Render(fresh, again);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame << " scroll " << sx << "," << sy;
      switch (pick(8)) {
        case 6:
        case 7:
          // A box grows or shrinks at an end, or a run of glyphs at its end, while the list
          // moves by whole pixels.
          sy += static_cast<float>(pick(9) - 4);
          for (int k = pick(3); k >= 0; k--) pick(2) == 0 ? world.resizeSome() : world.growSomeRun();
          break;
        case 0:
          sy += static_cast<float>(pick(41) - 20) + static_cast<float>(pick(4)) * 0.25f;
          break;
        case 1:
          sx += static_cast<float>(pick(9) - 4);
          break;
        case 2:
          world.mutate();
          break;
        default:
          sy += static_cast<float>(pick(41) - 20);
          break;
      }
      sy = std::clamp(sy, -80.0f, 80.0f);
      sx = std::clamp(sx, -20.0f, 20.0f);
    }
    EXPECT_GT(r.Moves, 20u) << "seed " << seed;  // the sequence moved pixels
    if (whole) {
      EXPECT_GT(stamped, 100u) << "seed " << seed;  // and stamped runs
    }
  }
}

// A painter that copies what it recorded of kept elements into later frames, noting each copy
// as a run of its recording's token (scene::KeptRun): the renderer that takes last frame's runs
// as alike must draw and damage what one that compares every op does, and what a fresh render
// draws. Recordings are slices of a changing World (some holding a copy of another recording),
// made again now and then under a new token; copies land at shifting ops and glyph bases, with
// padding glyphs, clips and fresh ops between them, atlas texels rewritten under them, frames
// resized, and frames that go back to an earlier one.
TEST(Differential, CopiedRunsEqualComparedOpsAfterEveryFrame) {
  struct recording {
    std::vector<scene::Op> ops;
    std::vector<scene::Glyph> glyphs;
    uint64_t token = 0;
    size_t from = 0, n = 0;  // the world's ops it was sliced from
  };
  uint64_t tokens = 0;
  uint64_t taken = 0;
  for (uint32_t seed : {41u, 42u, 43u, 44u, 45u}) {
    World world(seed, 200, 150, seed % 2 == 0);
    world.populate(40);
    std::mt19937 rng(seed * 7);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Copies ops [from, from + n) of the world into a list with glyphs of its own (no pictures
    // or effects, as a painter keeps none, and clips closed within it).
    auto slice = [&](std::vector<scene::Op>& ops, std::vector<scene::Glyph>& glyphs, size_t from, size_t n) {
      int open = 0;
      for (size_t i = from; i < std::min(world.s.Ops.size(), from + n); i++) {
        scene::Op o = world.s.Ops[i];
        if (o.Kind == scene::Kind::Image || o.Kind == scene::Kind::Effect || o.Kind == scene::Kind::Hole) continue;
        if (o.Kind == scene::Kind::PopClip && open == 0) continue;
        open += o.Kind == scene::Kind::PushClip ? 1 : o.Kind == scene::Kind::PopClip ? -1 : 0;
        if (o.Kind == scene::Kind::Glyphs) {
          const auto g0 = static_cast<int32_t>(glyphs.size());
          for (int32_t k = o.Start; k < o.End && k >= 0 && static_cast<size_t>(k) < world.s.Glyphs.size(); k++)
            glyphs.push_back(world.s.Glyphs[static_cast<size_t>(k)]);
          o.Start = g0;
          o.End = static_cast<int32_t>(glyphs.size());
        }
        ops.push_back(o);
      }
      for (; open > 0; open--) ops.push_back(testing::popOp());
    };
    std::vector<recording> recs(4);
    // Appends a copy of recording r to the scene, noting it as a run.
    auto copy = [&](scene::Scene& s, const recording& r) {
      const auto op0 = static_cast<int32_t>(s.Ops.size()), g0 = static_cast<int32_t>(s.Glyphs.size());
      for (scene::Op o : r.ops) {
        if (o.Kind == scene::Kind::Glyphs) {
          o.Start += g0;
          o.End += g0;
        }
        s.Ops.push_back(o);
      }
      s.Glyphs.insert(s.Glyphs.end(), r.glyphs.begin(), r.glyphs.end());
      s.Kept.push_back({op0, static_cast<int32_t>(s.Ops.size()), g0, static_cast<int32_t>(s.Glyphs.size()), r.token});
    };
    // Made again mostly from the same ops of the world, changed since or not: as long as the
    // copies of the last recording, under another token.
    auto record = [&](size_t i) {
      recording r;
      r.from = recs[i].token != 0 && pick(4) != 0 ? recs[i].from : static_cast<size_t>(pick(static_cast<int>(world.s.Ops.size())));
      r.n = recs[i].token != 0 && pick(4) != 0 ? recs[i].n : 1 + static_cast<size_t>(pick(12));
      slice(r.ops, r.glyphs, r.from, r.n);
      // The element it stands for changed a colour since.
      if (!r.ops.empty() && pick(2) == 0) {
        r.ops[static_cast<size_t>(pick(static_cast<int>(r.ops.size())))].Color = {static_cast<uint8_t>(pick(256)), 0, 255, 255};
        if (!r.glyphs.empty()) r.glyphs[static_cast<size_t>(pick(static_cast<int>(r.glyphs.size())))].Color = {0, 200, 0, 255};
      }
      // Some hold a copy of another recording, as a kept group holds kept chunks.
      if (const size_t j = static_cast<size_t>(pick(4)); j != i && recs[j].token != 0 && pick(3) == 0) {
        scene::Scene inner;
        inner.Ops = r.ops;
        inner.Glyphs = r.glyphs;
        copy(inner, recs[j]);
        r.ops = inner.Ops;
        r.glyphs = inner.Glyphs;
      }
      r.token = ++tokens;
      recs[i] = std::move(r);
    };
    for (size_t i = 0; i < recs.size(); i++) record(i);
    // The frame's order: fresh slices of the world (-1 - start) and copies of recordings.
    std::vector<int> order = {-1, 0, 1, -11, 2, 3, -21};
    int64_t width = 200, height = 150;
    std::vector<scene::Scene> past;
    Renderer withRuns, compared;
    for (int frame = 0; frame < 150; frame++) {
      scene::Scene s;
      s.Width = width;
      s.Height = height;
      s.Scale = 1;
      s.Clear = world.s.Clear;
      s.MaskAtlas = world.s.MaskAtlas;
      s.ColorAtlas = world.s.ColorAtlas;
      s.Effects = world.s.Effects;
      for (int e : order) {
        if (e < 0) {
          slice(s.Ops, s.Glyphs, static_cast<size_t>(-1 - e), 10);
        } else {
          copy(s, recs[static_cast<size_t>(e)]);
        }
        if (pick(12) == 0) s.Glyphs.push_back(s.Glyphs.empty() ? scene::Glyph{} : s.Glyphs.back());  // a glyph base moves
      }
      if (pick(5) == 0 && !past.empty()) s = past[static_cast<size_t>(pick(static_cast<int>(past.size())))];
      scene::Scene plain = s;
      plain.Kept.clear();
      const std::vector<IRect> damage = withRuns.Render(s);
      ASSERT_EQ(damage, compared.Render(plain)) << "seed " << seed << " frame " << frame;
      Image fresh = noise(s.Width, s.Height);
      Render(fresh, s);
      ASSERT_EQ(withRuns.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame;
      past.push_back(s);
      if (past.size() > 3) past.erase(past.begin());
      switch (pick(9)) {
        case 0: world.mutate(); break;  // the fresh slices change, and atlas texels now and then
        case 1:
        case 6: record(static_cast<size_t>(pick(4))); break;
        case 5: world.rewriteSomeCell(); break;  // under glyphs of copies that stay
        case 2: std::swap(order[static_cast<size_t>(pick(7))], order[static_cast<size_t>(pick(7))]); break;
        case 3: order[static_cast<size_t>(pick(7))] = pick(2) == 0 ? pick(4) : -1 - pick(30); break;
        case 4:
          if (pick(4) == 0) width = width == 200 ? 190 : 200;
          break;
        default: break;  // the frame stays as it was
      }
    }
    taken += withRuns.RunsTaken;
  }
  EXPECT_GT(taken, 100u);  // the sequences took copied runs whole
}

// Boxes and clips that grow and shrink at their bottom, as a streaming code block or table
// does, with their other edges in place: square, rounded (in each corner or some, small or
// fitted to a short box), continuous, bordered or not, with coordinates that are multiples of
// 1/256, whole or as they come, low and high in a tall frame where sums keep fewer bits of
// fraction; each frame must draw what a fresh render draws.
TEST(Differential, BoxesChangingAtTheirBottomEqualFreshAfterEveryFrame) {
  for (uint32_t seed = 61; seed < 75; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    const int grid = seed % 3;  // 0: as they come, 1: multiples of 1/256, 2: whole
    auto q = [&](float v) { return grid == 0 ? v : grid == 1 ? std::round(v * 256) / 256 : std::round(v); };
    scene::Scene s;
    s.Width = 160;
    s.Height = 1200;
    s.Scale = 1;
    s.Clear = {20, 24, 30, 255};
    s.Ops.push_back(testing::fillOp({0, 0, 160, 1200}, {40, 44, 52, 255}));
    std::vector<size_t> boxes;  // the ops that change
    for (int k = 0; k < 7; k++) {
      const scene::Rect r{q(real(-10, 90)), q(real(-20, 1100)), q(real(8, 150)), q(real(1, 300))};
      scene::Radii radii{};
      if (pick(3) != 0) {
        // Now and then a radius as it comes on a box whose edges are on the grid (a corner of
        // 0.3 em on a box placed in whole pixels).
        const float v = pick(3) == 0 ? real(0, 24) : q(real(0, 24));
        radii = {v, v, v, v};
        if (pick(3) == 0) radii[static_cast<size_t>(pick(4))] = 0;
        if (pick(3) == 0) radii[static_cast<size_t>(pick(4))] = q(real(0, 40));
      }
      const scene::Color c{static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 200, static_cast<uint8_t>(pick(2) == 0 ? 255 : 140)};
      if (pick(3) == 0) {
        boxes.push_back(s.Ops.size());
        scene::Op clip = testing::clipOp(r, radii);
        clip.Continuous = pick(5) == 0;
        s.Ops.push_back(clip);
        // Something wider and taller than the clip, cut by it.
        s.Ops.push_back(testing::fillOp({r.X - 5, r.Y - 5, r.W + 10, 400}, c));
        s.Ops.push_back(testing::popOp());
        continue;
      }
      scene::Op box = testing::fillOp(r, pick(4) == 0 ? scene::Color{} : c, radii);
      box.Continuous = pick(5) == 0;
      if (pick(2) == 0) {
        const float b = q(real(0.5f, 4));
        box.Border = {b, b, b, b};
        if (pick(3) == 0) box.Border[static_cast<size_t>(pick(4))] = q(real(0, 6));
        box.BorderColor = {255, 255, 255, static_cast<uint8_t>(pick(2) == 0 ? 255 : 120)};
      }
      boxes.push_back(s.Ops.size());
      s.Ops.push_back(box);
    }
    Renderer r;
    size_t partial = 0;
    for (int frame = 0; frame < 60; frame++) {
      const std::vector<IRect>& damage = r.Render(s);
      if (!(damage.size() == 1 && damage[0] == IRect::Of(0, 0, 160, 1200))) partial++;
      Image fresh = noise(160, 1200);
      Render(fresh, s);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame;
      for (int k = 0, n = 1 + pick(2); k < n; k++) {
        float& h = s.Ops[boxes[static_cast<size_t>(pick(static_cast<int>(boxes.size())))]].Rect.H;
        switch (pick(4)) {
          case 0: h = q(real(1, 300)); break;  // short now and then: its corners fit it
          case 1: h = std::max(1.0f, h + static_cast<float>(pick(41) - 20)); break;
          default: h = std::max(1.0f, q(h + real(-20, 20))); break;
        }
      }
    }
    EXPECT_GT(partial, 40u) << "seed " << seed;
  }
}

// Rounded boxes and clips, bordered or not, whose corners have radii as they come (a grid's
// corner of 0.3 em) and whose edges are whole, on a grid of 1/256 or as they come, with their
// tops on the screen and their bottoms thousands of pixels below it (a long table), where half
// the height keeps few bits below the point and a pixel centre's distance to the middle
// rounds: each grows or shrinks at its bottom from frame to frame, and every frame must draw
// what a fresh render draws, the rows near the top of each shape above all.
TEST(Differential, RoundedBoxesGrowingFarDownEqualFreshAfterEveryFrame) {
  uint64_t unseen = 0;
  for (uint32_t seed = 401; seed < 425; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    const int grid = seed % 3;  // 0: as they come, 1: multiples of 1/256, 2: whole
    auto q = [&](float v) { return grid == 0 ? v : grid == 1 ? std::round(v * 256) / 256 : std::round(v); };
    scene::Scene s;
    s.Width = 320;
    s.Height = 120;
    s.Scale = 1;
    s.Clear = {20, 24, 30, 255};
    s.Ops.push_back(testing::fillOp({0, 0, 320, 120}, {40, 44, 52, 255}));
    std::vector<size_t> boxes;
    for (int k = 0; k < 5; k++) {
      const scene::Rect r{q(real(-3, 20)), q(real(-3, 90)), q(real(40, 310)), q(real(1000, 15000))};
      const float v = real(0.5f, 9);
      scene::Radii radii{v, v, v, v};
      if (pick(3) == 0) radii[static_cast<size_t>(pick(4))] = real(0, 12);
      const scene::Color c{static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 200,
                           static_cast<uint8_t>(pick(2) == 0 ? 255 : 140)};
      if (pick(2) == 0) {
        boxes.push_back(s.Ops.size());
        s.Ops.push_back(testing::clipOp(r, radii));
        s.Ops.push_back(testing::fillOp({r.X - 5, r.Y - 5, r.W + 10, 400}, c));
        s.Ops.push_back(testing::popOp());
        continue;
      }
      scene::Op box = testing::fillOp(r, c, radii);
      if (pick(2) == 0) {
        const float b = pick(2) == 0 ? 1.0f : q(real(0.5f, 3));
        box.Border = {b, b, b, b};
        box.BorderColor = {255, 255, 255, static_cast<uint8_t>(pick(2) == 0 ? 255 : 120)};
      }
      boxes.push_back(s.Ops.size());
      s.Ops.push_back(box);
    }
    Renderer r;
    for (int frame = 0; frame < 40; frame++) {
      r.Render(s);
      Image fresh = noise(320, 120);
      Render(fresh, s);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame;
      for (int k = 0, n = 1 + pick(2); k < n; k++) {
        float& h = s.Ops[boxes[static_cast<size_t>(pick(static_cast<int>(boxes.size())))]].Rect.H;
        h = std::max(400.0f, pick(2) == 0 ? q(h + real(-8, 40)) : h + static_cast<float>(pick(30)));
      }
    }
    unseen += r.UnseenFrames;
  }
  EXPECT_GT(unseen, 400u);  // frames that changed nothing on the screen took their op lists as kept
}

// Boxes, bordered boxes and clips (holding text, and one another) near the frame's bottom edge,
// whose heights change from frame to frame: below the edge only, across it, above it, or not at
// all, one or several at once, with a change on screen now and then. A renderer that takes a
// frame whose boxes changed off the screen only as kept must give every frame the pixels of a
// fresh render and the damage of a renderer that compares the list.
TEST(Differential, BoxesChangingBelowTheFrameEqualComparedAfterEveryFrame) {
  uint64_t unseen = 0;
  for (uint32_t seed = 301; seed < 341; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    const int grid = seed % 3;  // 0: as they come, 1: multiples of 1/256, 2: whole
    auto q = [&](float v) { return grid == 0 ? v : grid == 1 ? std::round(v * 256) / 256 : std::round(v); };
    const int64_t W = 120 + pick(80), H = 80 + pick(160);
    const float fh = static_cast<float>(H);
    scene::Scene s;
    s.Width = W;
    s.Height = H;
    s.Scale = 1;
    s.Clear = {20, 24, 30, 255};
    s.Ops.push_back(testing::fillOp({0, 0, static_cast<float>(W), fh}, {40, 44, 52, 255}));
    std::vector<size_t> boxes;  // the ops whose heights change
    int open = 0;
    for (int k = 0, n = 2 + pick(6); k < n; k++) {
      // Tops mostly on screen, bottoms near the edge: above it, just below, far below.
      const scene::Rect r{q(real(-10, 60)), q(real(-20, fh - 4)), q(real(8, 110)), 0};
      scene::Rect box = r;
      box.H = q(std::max(1.0f, fh - r.Y + real(-30, 60)));
      scene::Radii radii{};
      if (pick(3) != 0) {
        const float v = pick(3) == 0 ? real(0, 16) : q(real(0, 16));  // a radius as it comes now and then
        radii = {v, v, v, v};
        if (pick(3) == 0) radii[static_cast<size_t>(pick(4))] = q(real(0, 30));
      }
      const scene::Color c{static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 200,
                           static_cast<uint8_t>(pick(2) == 0 ? 255 : 140)};
      if (pick(3) == 0) {
        boxes.push_back(s.Ops.size());
        scene::Op clip = testing::clipOp(box, radii);
        clip.Continuous = pick(5) == 0;
        s.Ops.push_back(clip);
        s.Ops.push_back(testing::fillOp({box.X - 5, box.Y - 5, box.W + 10, box.H + 40}, c));
        open++;
        if (pick(2) == 0) {
          s.Ops.push_back(testing::popOp());
          open--;
        }
        continue;
      }
      scene::Op op = testing::fillOp(box, pick(4) == 0 ? scene::Color{} : c, radii);
      op.Continuous = pick(5) == 0;
      if (pick(2) == 0) {
        const float b = q(real(0.5f, 4));
        op.Border = {b, b, b, b};
        op.BorderColor = {255, 255, 255, static_cast<uint8_t>(pick(2) == 0 ? 255 : 120)};
      }
      if (pick(6) == 0) op.Paint = scene::Paint::Linear, op.Color2 = {0, 0, 0, 255}, op.Gradient = {0, box.Y, 0, box.Y + box.H};
      boxes.push_back(s.Ops.size());
      s.Ops.push_back(op);
    }
    // A scrolled list among them, inside the boxes' clips or after them, whose rows move by
    // whole pixels now and then.
    const size_t listAt = s.Ops.size();
    const float listY = q(real(0, fh / 2));
    s.Ops.push_back(testing::clipOp({q(real(0, 30)), listY, q(real(40, 90)), q(real(20, fh))}));
    const int32_t rowsFrom = static_cast<int32_t>(s.Ops.size());
    for (int k = 0, n = 1 + pick(5); k < n; k++)
      s.Ops.push_back(testing::fillOp({q(real(0, 60)), listY + static_cast<float>(pick(200)) - 40, q(real(10, 50)), q(real(4, 30))},
                                      {static_cast<uint8_t>(pick(256)), 120, 60, 255}));
    const int32_t rowsTo = static_cast<int32_t>(s.Ops.size());
    s.Ops.push_back(testing::popOp());
    const bool listFirst = pick(2) == 0;
    if (listFirst) {
      std::rotate(s.Ops.begin() + 1, s.Ops.begin() + static_cast<std::ptrdiff_t>(listAt), s.Ops.end());
      for (size_t& b : boxes) b += static_cast<size_t>(rowsTo - rowsFrom + 2);
    }
    while (open-- > 0) s.Ops.push_back(testing::popOp());
    const int32_t first = listFirst ? 2 : rowsFrom;
    const int32_t last = first + (rowsTo - rowsFrom);
    s.Scrolls.push_back(scene::ScrollArea{7, 0, 0, first, last});
    Renderer kept, compared;
    compared.KeepUnseen = false;
    for (int frame = 0; frame < 50; frame++) {
      const std::vector<IRect> a = kept.Render(s);
      const std::vector<IRect>& b = compared.Render(s);
      ASSERT_EQ(a, b) << "seed " << seed << " frame " << frame;
      ASSERT_EQ(kept.Image.Pix, compared.Image.Pix) << "seed " << seed << " frame " << frame;
      Image fresh = noise(W, H);
      Render(fresh, s);
      ASSERT_EQ(kept.Image.Pix, fresh.Pix) << "seed " << seed << " frame " << frame;
      const int what = pick(8);
      if (what == 0) continue;  // nothing changes
      if (pick(4) == 0) {
        // The list scrolls.
        const float dy = static_cast<float>(pick(11) - 5);
        s.Scrolls[0].Y += dy;
        for (int32_t k = s.Scrolls[0].Start; k < s.Scrolls[0].End; k++) s.Ops[static_cast<size_t>(k)].Rect.Y += dy;
      }
      if (what == 1) {
        // Something on screen changes too, before the boxes, among them or after them.
        scene::Op& op = s.Ops[static_cast<size_t>(pick(static_cast<int>(s.Ops.size())))];
        if (op.Kind == scene::Kind::Fill) op.Color.G = static_cast<uint8_t>(pick(256));
      }
      if (what == 2) {
        // A box comes or goes after the others: the lists differ in length.
        if (s.Ops.back().Kind == scene::Kind::Fill && s.Ops.size() > boxes.back() + 1)
          s.Ops.pop_back();
        else
          s.Ops.push_back(testing::fillOp({q(real(0, 80)), q(real(0, fh)), q(real(4, 40)), q(real(4, 40))}, {200, 90, 40, 255}));
      }
      for (int k = 0, n = 1 + pick(3); k < n; k++) {
        scene::Op& op = s.Ops[boxes[static_cast<size_t>(pick(static_cast<int>(boxes.size())))]];
        float& h = op.Rect.H;
        switch (pick(5)) {
          case 0: h = q(std::max(1.0f, fh - op.Rect.Y + real(-20, 20))); break;  // to near the edge
          case 1: h = std::max(1.0f, h + static_cast<float>(pick(9) - 2)); break;
          case 2: h = std::max(1.0f, q(h + real(0, 40))); break;
          case 3: h = std::max(1.0f, q(h + real(-6, 6))); break;
          default: op.Rect.Y = q(op.Rect.Y + real(-3, 3)); break;  // moves: never kept so
        }
        if (op.Paint == scene::Paint::Linear) op.Gradient = {0, op.Rect.Y, 0, op.Rect.Y + op.Rect.H};
      }
    }
    unseen += kept.UnseenFrames;
    EXPECT_EQ(compared.UnseenFrames, 0u);
  }
  EXPECT_GT(unseen, 100u);  // the generator reaches the shortcut
}

TEST(Differential, EveryWorkerCountEqualsOne) {
  // Large enough for eight workers (at least 8 x 131072 pixels). Each worker count cuts the
  // frame into bands of its own height (64, 48 or 32 rows, 16 in effect segments) and hands
  // them out in its own order; every frame of every count equals one renderer's.
  for (uint32_t seed : {7u, 31u}) {
    World world(seed, 1180, 900);
    world.populate(150);
    for (int k = 0; k < 4; k++) world.panel();
    Renderer banded[kMaxMembers - 1];
    for (int frame = 0; frame < 4; frame++) {
      SetParallelism(1);
      Image one = noise(1180, 900);
      Render(one, world.s);
      for (int64_t workers = 2; workers <= kMaxMembers; workers++) {
        SetParallelism(workers);
        Renderer& r = banded[workers - 2];
        r.Render(world.s);
        ASSERT_EQ(r.Image.Pix, one.Pix) << "seed " << seed << " frame " << frame << " workers " << workers;
      }
      for (int k = 0; k < 20; k++) world.mutate();  // enough change for whole-frame redraws too
      world.panel();
    }
  }
  SetParallelism(0);
}

}  // namespace
}  // namespace kivo::raster
