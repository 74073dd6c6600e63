// Kept subtrees against fresh windows: the children of a memoised element that nothing changed
// for keep their measures, their places, their share of the commit and the ops they drew last
// frame, and every such frame lays out, commits and draws what a freshly opened window does,
// also when the glyph atlas evicted what those ops point at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kivo/internal/raster/damage.h"
#include "kivo/internal/text/system.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/svg.h"

namespace kivo::ui {
namespace {

using kivo::ui::testing::expectCommittedAlike;
using kivo::ui::testing::hitsOf;
using kivo::ui::testing::labelsOf;
using kivo::ui::testing::placedTree;
using kivo::ui::testing::scrollAreasOf;
using kivo::ui::testing::stampLedger;
using kivo::ui::testing::steppingClock;

// What the view shows; two windows showing equal models draw equal pictures.
struct rowModel {
  uint64_t id = 0;
  std::string text;
  uint64_t revision = 1;
  float size = 14;
  bool icon = false, nested = false;
  bool button = false;  // a focusable part, drawn with a ring while focused
  bool tint = false;    // a part whose colour follows the hover
  bool code = false;    // a box of its own sideways scrolling, as code blocks have, with bars under the pointer
  bool shadow = false;  // a shadow that reaches far beyond the row
  bool spill = false;   // a part that draws below the row, pulled out of it by a negative margin
  bool tail = false;    // a named part that draws nothing and reaches far below the row likewise
  // Changes that leave a text's layout as it was but move it sideways, narrow its clip or
  // recolour a span of it.
  float indent = 0;
  float codeWidth = 70;
  uint8_t spanTint = 40;
};

struct sceneModel {
  bool ready = true;
  std::vector<rowModel> rows;
  uint64_t nextID = 1;
  float fontSize = 14;   // inherited by every row
  float opacity = 1;     // of the box around the list
  bool opaque = true;    // that box's background
  Color memoBg;          // set by the caller on each memoised element, after its builder
  Color textColor;       // likewise, inherited by the rows' texts
  int stamp = 0;         // drawn outside the memoised rows
  float header = 0;      // the height of a box above the list, which moves it
  bool glide = true;     // rows glide to where they are laid out and fade out when removed
  // Which element takes the flight's key: 0 none, 1 a badge above the list, 2 the box around
  // the list, 3 the first row. Handing the key on flies the element that takes it from the box
  // of the one that had it.
  int flight = 0;
  // A line of text drawn in every frame above the list, under its opacity: moved sideways,
  // clipped narrower or wider, its span recoloured, while its layout stays; or laid out again
  // with the same glyphs at other places or sizes.
  float bannerIndent = 0, bannerWidth = 200;
  uint8_t bannerTint = 90;
  float bannerSpacing = 0, bannerSize = 0, bannerTextWidth = 400;  // the text is centred in its width
  bool bannerPlain = false;  // no span colours or decorates it

  // The glide and the flight's key of element `which` (as numbered for `flight`).
  void move(Element e, int which, bool row) const {
    if (!(glide && row) && flight != which) return;
    ElementTransition t;
    t.Duration = std::chrono::milliseconds(140);
    t.Position = t.Size = glide && row;
    if (glide && row) {
      Motion out;
      out.Opacity = 0;
      out.Y = -8;
      t.Exit = std::make_shared<const Motion>(out);
    }
    if (flight == which) t.Match = "flight";
    e.Transition(t);
  }

  void addRow(size_t at, std::mt19937& rng) {
    rowModel r;
    r.id = nextID++;
    r.text = "Row " + std::to_string(r.id) + std::string(rng() % 30, 'x') + " words to wrap at times";
    r.size = 10 + static_cast<float>(rng() % 20);
    r.icon = rng() % 2 == 0;
    r.nested = rng() % 2 == 0;
    r.button = rng() % 3 == 0;
    r.tint = rng() % 4 == 0;
    r.code = rng() % 2 == 0;
    r.shadow = rng() % 3 == 0;
    r.spill = rng() % 3 == 0;
    r.tail = r.id % 3 == 1;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), r);
  }
};

void view(const Context& c, const sceneModel& m, ScrollState* scroll) {
  if (!m.ready) return;
  Column(c).Grow(1).FillWidth().Padding({6}).Children([&] {
    Text(c, "frame " + std::to_string(m.stamp));
    if (m.header > 0) Box(c).Height(m.header).FillWidth();
    m.move(Box(c).Size(40, 12).Background(RGBA(200, 120, 40, 255)), 1, false);
    Element around = Box(c);
    around
        .Grow(1)
        .FillWidth()
        .FontSize(m.fontSize)
        .Opacity(m.opacity)
        .Background(m.opaque ? RGBA(250, 250, 245, 255) : RGBA(0, 0, 0, 0))
        .Children([&] {
          Box(c).Width(m.bannerWidth).Height(20).Clip().Children([&] {
            Row(c).Width(440).Padding({0, 0, 0, m.bannerIndent}).Children([&] {
              RichText(c, {Span{.Text = "banner "}, Span{.Text = "tinted", .Size = m.bannerSize,
                                .Color = m.bannerPlain ? Color{} : RGBA(30, m.bannerTint, 160, 255)},
                           Span{.Text = " spaced", .LetterSpacing = m.bannerSpacing},
                           Span{.Text = " and underlined past its box", .Underline = !m.bannerPlain}})
                  .Width(m.bannerTextWidth)
                  .TextAlign(AlignCenter);
            });
          });
          Scroll(c).TrackScroll(scroll).Grow(1).FillWidth().Gap(4).Children([&] {
            for (const rowModel& r : m.rows) {
              c.Key(anyKey(r.id));
              Element kept = Memo(c, r.revision,
                   [&] {
                     Element row = Row(c).Padding({4, 4, 4, 4 + r.indent}).Gap(4).Radius({6}).Border(1, RGBA(20, 90, 160, 255));
                     if (r.shadow) row.Shadow(0, 26, 22, 6, RGBA(40, 20, 120, 200));
                     row.Children([&] {
                       if (r.icon) Icon(c, searchIcon());
                       Text(c, r.text).FontSize(r.size);
                       RichText(c, {Span{.Text = "rich "}, Span{.Text = "tint", .Color = RGBA(r.spanTint, 90, 30, 255)},
                                    Span{.Text = " under", .Underline = true}});
                       if (r.button)
                         Box(c).Size(30, 16).Radius({3}).Background(RGBA(90, 160, 90, 255)).Focusable().Label(
                             "act " + std::to_string(r.id));
                       if (r.code)
                         ScrollHorizontal(c).Width(r.codeWidth).Height(22).Label("code " + std::to_string(r.id)).Children([&] {
                           Row(c).Width(260).Height(22).Background(RGBA(240, 236, 220, 255)).Children([&] {
                             Text(c, "code " + std::to_string(r.id) + " runs past the box");
                           });
                         });
                       if (r.tint) {
                         Element tint = Box(c).Size(16, 16).Label("tint " + std::to_string(r.id));
                         tint.Background(tint.Hovered() ? RGBA(200, 60, 60, 255) : RGBA(60, 60, 200, 255));
                       }
                       if (r.spill)
                         Box(c).Size(24, 10).Margin({0, 0, -40, 0}).Background(RGBA(220, 40, 160, 255)).Children([&] {
                           Text(c, "lines\nthat\nspill\nout\nof\nthe\ntext\nand\nthe\nrow\nfar\nbelow\nboth\nof\nthem").FontSize(11).Height(4);
                         });
                       if (r.tail) Box(c).Size(12, 90).Margin({0, 0, -90, 0}).Label("tail " + std::to_string(r.id));
                       if (r.nested)
                         Memo(c, r.revision, [&] {
                           Column(c).Background(RGBA(230, 240, 255, 255)).Children([&] {
                             Text(c, "nested " + std::to_string(r.id)).Selectable();
                           });
                         });
                     });
                   });
              kept.Background(m.memoBg).TextColor(m.textColor);
              m.move(kept, &r == &m.rows.front() ? 3 : -1, true);
            }
          });
        });
    m.move(around, 2, false);
  });
}

// A window of its own text system, whose atlas the test evicts at will.
struct keptWindow {
  sceneModel m;
  ScrollState scroll;
  text::System sys;
  Tester t;

  keptWindow() : t([this](const Context& c) { view(c, m, &scroll); }, 420, 300) {
    t.rt().text = &sys;
    m.ready = false;
  }
};

// The controller state of a window that a fresh one is brought to: the pointer and the focus.
struct controls {
  bool pointer = false;
  float px = 0, py = 0;
  uint64_t focused = 0;
};

// A freshly opened window on the same model, scroll offset and controller state.
struct freshWindow {
  Time now{};
  ScrollState scroll;
  Tester t;

  freshWindow(const sceneModel& m, float scrollY, float w, float h, float scale, bool dark, const controls& ctl)
      : t([this, &m](const Context& c) { view(c, m, &scroll); }, static_cast<int>(w), static_cast<int>(h)) {
    t.rt().clock = steppingClock(now);
    scroll.Y = scrollY;
    t.SetScale(scale);
    t.SetDark(dark);
    t.settle();
    // Tab to the focused element (revealing it may scroll), then back to the offset.
    for (size_t i = 0; ctl.focused != 0 && t.rt().focused != ctl.focused && i <= t.rt().focusOrder.size(); i++)
      t.Key(0, KeyTab);
    scroll.Y = scrollY;
    t.rt().requestFrame();
    t.settle();
    if (ctl.pointer) t.Move(ctl.px, ctl.py);
  }
};

// Random changes of the model (rows growing, coming and going, their parts; rows gliding, as
// lists' rows do in every frame, and fading out; a shared-element flight that shows the list,
// a row or a badge where another of them was; texts whose layout stays while they move
// sideways, lose part of their clip or change a span's colour), of the window (size, scale,
// theme, atlas evictions) and of the controller (scrolls by offset and by wheel, the pointer,
// Tab). After every frame the kept window's layout, commit products and picture are those of a
// freshly opened window; so are the glyphs of texts drawn again at another height.
TEST(KeptPaint, RandomChangesScrollsScalesAndEvictionsMatchFreshWindows) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return rng() % n; };
    Time now{};
    keptWindow k;
    k.t.rt().clock = steppingClock(now);
    k.m.ready = true;
    for (size_t i = 0; i < 8; i++) k.m.addRow(i, rng);
    k.t.settle();
    float w = 420, h = 300, scale = 1;
    bool dark = false;
    controls ctl;
    const uint64_t taken0 = k.t.rt().painter.taken, lines0 = k.t.rt().painter.linesTaken;
    const auto counts0 = k.t.rt().keptCounts;
    stampLedger stamps;
    const uint64_t culled0 = k.t.rt().painter.culled;
    uint64_t culled = culled0;
    for (int step = 0; step < 80; step++) {
      const uint32_t change = pick(18);
      switch (change) {
        case 0: {  // a row's text changes
          rowModel& r = k.m.rows[pick(static_cast<uint32_t>(k.m.rows.size()))];
          r.text += pick(2) == 0 ? " more" : "\nline";
          r.revision++;
          break;
        }
        case 1:  // a row comes or goes, moving those after it
          if (k.m.rows.size() > 3 && pick(2) == 0)
            k.m.rows.erase(k.m.rows.begin() + pick(static_cast<uint32_t>(k.m.rows.size())));
          else
            k.m.addRow(pick(static_cast<uint32_t>(k.m.rows.size() + 1)), rng);
          break;
        case 2:
          // Far, or a little further on as a list following its end moves, by whole and
          // fractional pixels: rows' shadows and spilt parts come in and go out at the edges.
          if (pick(2) == 0)
            k.scroll.Y = static_cast<float>(pick(5) * 37) + static_cast<float>(pick(4)) * 0.1f;
          else
            k.scroll.Y = std::max(0.0f, k.scroll.Y + static_cast<float>(pick(40)) * 0.3f - 8);
          break;
        case 3:
          dark = !dark;
          k.t.SetDark(dark);
          break;
        case 4: {
          const float scales[] = {1, 1.25f, 1.5f, 2};
          scale = scales[pick(4)];
          k.t.SetScale(scale);
          break;
        }
        case 5:
          k.m.opacity = pick(2) == 0 ? 0.5f : 1;
          k.m.opaque = pick(2) == 0;
          break;
        case 6:
          k.m.memoBg = pick(2) == 0 ? Color{} : RGBA(static_cast<uint8_t>(pick(256)), 200, 120, 255);
          k.m.textColor = pick(2) == 0 ? Color{} : RGBA(static_cast<uint8_t>(pick(256)), 40, 40, 255);
          break;
        case 7:
          k.m.fontSize = pick(2) == 0 ? 14.0f : 17.0f;
          break;
        case 8:
          w = static_cast<float>(300 + pick(160));
          h = static_cast<float>(220 + pick(120));
          k.t.SetSize(w, h);
          break;
        case 9:
        case 10: {  // the last row streams: its text grows by a word or a line
          rowModel& r = k.m.rows.back();
          r.text += pick(4) == 0 ? "\nnext" : " token";
          r.revision++;
          break;
        }
        case 11: {  // the pointer moves somewhere in the window, or onto a row's code, hovering what lies there
          ctl.pointer = true;
          ctl.px = static_cast<float>(pick(static_cast<uint32_t>(w)));
          ctl.py = static_cast<float>(pick(static_cast<uint32_t>(h)));
          const rowModel& r = k.m.rows[pick(static_cast<uint32_t>(k.m.rows.size()))];
          if (std::optional<Rect> code = k.t.Find("code " + std::to_string(r.id));
              pick(2) == 0 && code.has_value() && code->W > 0 && code->H > 0) {
            ctl.px = code->X + code->W / 2;
            ctl.py = code->Y + code->H / 2;
          }
          k.t.Move(ctl.px, ctl.py);
          break;
        }
        case 12:  // Tab or Shift+Tab moves the focus, and reveals what it lands on
          k.t.Key(pick(2) == 0 ? 0 : ModShift, KeyTab);
          break;
        case 13:  // a wheel step over the list, where the pointer then is
          ctl.pointer = true;
          ctl.px = w / 2;
          ctl.py = h / 2;
          k.t.Wheel(ctl.px, ctl.py, 0, pick(2) == 0 ? 40.0f : -25.0f);
          break;
        case 14:  // the list moves down or up by a box above it
          k.m.header = pick(2) == 0 ? 0.0f : static_cast<float>(pick(30));
          break;
        case 15:  // the flight's key goes to another element, or the glides stop or start
          if (pick(4) == 0)
            k.m.glide = !k.m.glide;
          else
            k.m.flight = static_cast<int>(pick(4));
          break;
        case 16: {  // a text moves sideways, its clip narrows or widens, or a span's colour changes
          rowModel& r = k.m.rows[pick(static_cast<uint32_t>(k.m.rows.size()))];
          const uint32_t what = pick(10);
          if (what == 0) r.indent = static_cast<float>(pick(3)) * 6.5f;
          if (what == 1) r.codeWidth = static_cast<float>(40 + pick(60));
          if (what == 2) r.spanTint = static_cast<uint8_t>(pick(256));
          if (what < 3) r.revision++;
          if (what == 3) k.m.bannerIndent = static_cast<float>(pick(4)) * 3.25f;
          if (what == 4) k.m.bannerWidth = static_cast<float>(60 + pick(200));
          if (what == 5) k.m.bannerTint = static_cast<uint8_t>(pick(256));
          if (what == 6) k.m.bannerSpacing = static_cast<float>(pick(3)) * 0.75f;
          if (what == 9) k.m.bannerPlain = !k.m.bannerPlain;
          if (what == 8) k.m.bannerTextWidth = static_cast<float>(380 + pick(3) * 10);
          if (what == 7) k.m.bannerSize = pick(2) == 0 ? 0.0f : static_cast<float>(12 + pick(6));
          break;
        }
        default:  // only the frame counter outside the rows changes, or nothing at all
          if (pick(2) == 0) k.m.stamp++;
          break;
      }
      // The atlas drops everything between frames now and then: every op drawn from it before
      // points at pixels that are gone.
      if (pick(4) == 0) k.sys.Evict();
      k.t.rt().requestFrame();
      k.t.Frame();
      k.t.settle();
      // The hover follows the pointer's moves, not content moving under it: the pointer is
      // told again where it rests, as a fresh window is told.
      if (ctl.pointer) k.t.Move(ctl.px, ctl.py);
      ctl.focused = k.t.rt().focused;
      SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(change));
      freshWindow f(k.m, k.scroll.Y, w, h, scale, dark, ctl);
      ASSERT_EQ(f.t.rt().focused, ctl.focused);
      expectCommittedAlike(k.t, f.t);
      if (HasFatalFailure()) return;
      ASSERT_EQ(k.t.rt().hover, f.t.rt().hover);
      // Rows wholly out of the clip are not walked (in either window, once they were drawn
      // there): their clips and what else they would draw unseen are left out, and the scroll
      // areas hold fewer ops.
      if (k.t.rt().painter.culled == culled && f.t.rt().painter.culled == 0) {
        ASSERT_EQ(scrollAreasOf(k.t.rt()), scrollAreasOf(f.t.rt()));
        ASSERT_EQ(k.t.rt().scene.Ops.size(), f.t.rt().scene.Ops.size());
      } else {
        auto placed = [](const engine& e) {
          std::vector<std::tuple<uint64_t, float, float>> out;
          for (const auto& [id, x, y, from, to] : scrollAreasOf(e)) out.push_back({id, x, y});
          return out;
        };
        ASSERT_EQ(placed(k.t.rt()), placed(f.t.rt()));
      }
      culled = k.t.rt().painter.culled;
      ASSERT_EQ(stamps.check(k.t.rt().scene), "");
      RGBAImage fresh = f.t.Image();
      RGBAImage kept = k.t.Image();
      ASSERT_EQ(kept.Width, fresh.Width);
      ASSERT_EQ(kept.Height, fresh.Height);
      ASSERT_TRUE(kept.Pix == fresh.Pix);
    }
    // Every shortcut was taken, or the comparison proves nothing about it.
    const auto counts = k.t.rt().keptCounts;
    EXPECT_GT(k.t.rt().painter.taken, taken0);
    EXPECT_GT(k.t.rt().painter.linesTaken, lines0);
    EXPECT_GT(k.t.rt().painter.culled, culled0);
    EXPECT_GT(stamps.repeated, 0u);
    EXPECT_GT(counts.relaid, counts0.relaid);
    EXPECT_GT(counts.placed, counts0.placed);
    EXPECT_GT(counts.committed, counts0.committed);
  }
}

// Rows that only moved with the scroll, wholly out of the clip, are not walked; those whose
// shadow or spilt part still reaches into it, or that come back into it, are. The last row
// streams, scales change now and then, and the offsets fall on whole and fractional pixels:
// after every frame the picture is a freshly opened window's.
TEST(KeptPaint, RowsScrolledOutOfTheClipMatchFreshWindows) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return rng() % n; };
    Time now{};
    keptWindow k;
    k.t.rt().clock = steppingClock(now);
    k.m.ready = true;
    k.m.glide = false;
    for (size_t i = 0; i < 10; i++) k.m.addRow(i, rng);
    for (rowModel& r : k.m.rows) {
      // Either reaches past the row by more than the other would.
      r.shadow = pick(2) == 0;
      r.spill = !r.shadow;
    }
    k.t.settle();
    float scale = 1;
    const uint64_t culled0 = k.t.rt().painter.culled, shifted0 = k.t.rt().keptCounts.shifted;
    for (int step = 0; step < 60; step++) {
      const uint32_t change = pick(8);
      if (change == 0) {
        rowModel& r = k.m.rows.back();
        r.text += pick(3) == 0 ? "\nnext" : " token";
        r.revision++;
      } else if (change == 1) {
        const float scales[] = {1, 1.25f, 1.5f, 2};
        scale = scales[pick(4)];
        k.t.SetScale(scale);
      } else if (change == 2) {
        k.scroll.Y = static_cast<float>(pick(12) * 40) + static_cast<float>(pick(4)) * 0.1f;
      } else if (change == 3) {
        // A row above the others goes or comes: the shares of the rows after it, carried over
        // while they move, come earlier or later in the lists.
        if (k.m.rows.size() > 6 && pick(2) == 0) {
          k.m.rows.erase(k.m.rows.begin());
        } else {
          k.m.addRow(0, rng);
          k.m.rows.front().shadow = false;
          k.m.rows.front().spill = true;
        }
      } else {
        k.scroll.Y = std::max(0.0f, k.scroll.Y + static_cast<float>(pick(48)) * 0.75f - 12);
      }
      // One frame, as a list following a stream draws one per chunk: the frame after, in
      // which nothing moved, would walk every row again.
      k.t.rt().requestFrame();
      k.t.Frame();
      SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(change));
      freshWindow f(k.m, k.scroll.Y, 420, 300, scale, false, controls{});
      expectCommittedAlike(k.t, f.t);
      if (HasFatalFailure()) return;
      RGBAImage fresh = f.t.Image();
      RGBAImage kept = k.t.Image();
      ASSERT_EQ(kept.Width, fresh.Width);
      ASSERT_EQ(kept.Height, fresh.Height);
      ASSERT_TRUE(kept.Pix == fresh.Pix);
      // Drawn whole, not only where the renderer saw the frame change.
      scene::Scene drawn = k.t.rt().scene;
      raster::Renderer whole;
      whole.Render(drawn);
      ASSERT_TRUE(whole.Image.RGBA() == fresh.Pix);
    }
    EXPECT_GT(k.t.rt().painter.culled, culled0);
    EXPECT_GT(k.t.rt().keptCounts.shifted, shifted0);
  }
}

// Ops pointing into the atlas are not taken after it evicted: the rows are drawn again from
// their glyphs' new places, and the picture stays what it was.
TEST(KeptPaint, AnEvictedAtlasDrawsTheRowsAgain) {
  keptWindow k;
  k.m.ready = true;
  std::mt19937 rng(7);
  for (size_t i = 0; i < 4; i++) k.m.addRow(i, rng);
  k.t.settle();
  k.t.rt().requestFrame();
  k.t.Frame();
  const RGBAImage before = k.t.Image();
  uint64_t taken = k.t.rt().painter.taken;
  k.t.rt().requestFrame();
  k.t.Frame();
  EXPECT_GT(k.t.rt().painter.taken, taken);

  const uint64_t gen = k.sys.MaskAtlas->Generation();
  k.sys.Evict();
  ASSERT_NE(k.sys.MaskAtlas->Generation(), gen);
  taken = k.t.rt().painter.taken;
  k.t.rt().requestFrame();
  k.t.Frame();
  EXPECT_EQ(k.t.rt().painter.taken, taken);
  EXPECT_TRUE(k.t.Image().Pix == before.Pix);
  // And once drawn again, they are kept again.
  k.t.rt().requestFrame();
  k.t.Frame();
  EXPECT_GT(k.t.rt().painter.taken, taken);
  EXPECT_TRUE(k.t.Image().Pix == before.Pix);
}

}  // namespace
}  // namespace kivo::ui
