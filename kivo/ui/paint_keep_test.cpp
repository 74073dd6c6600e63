// Kept subtrees' ops: the children of a memoised element that nothing changed for take the ops
// they drew last frame, and every such frame is the picture a freshly opened window draws,
// also when the glyph atlas evicted what those ops point at.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo/internal/text/system.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/svg.h"

namespace kivo::ui {
namespace {

// What the view shows; two windows showing equal models draw equal pictures.
struct rowModel {
  uint64_t id = 0;
  std::string text;
  uint64_t revision = 1;
  float size = 14;
  bool icon = false, nested = false;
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

  void addRow(size_t at, std::mt19937& rng) {
    rowModel r;
    r.id = nextID++;
    r.text = "Row " + std::to_string(r.id) + std::string(rng() % 30, 'x') + " words to wrap at times";
    r.size = 10 + static_cast<float>(rng() % 20);
    r.icon = rng() % 2 == 0;
    r.nested = rng() % 2 == 0;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), r);
  }
};

void view(const Context& c, const sceneModel& m, ScrollState* scroll) {
  if (!m.ready) return;
  Column(c).Grow(1).FillWidth().Padding({6}).Children([&] {
    Text(c, "frame " + std::to_string(m.stamp));
    Box(c)
        .Grow(1)
        .FillWidth()
        .FontSize(m.fontSize)
        .Opacity(m.opacity)
        .Background(m.opaque ? RGBA(250, 250, 245, 255) : RGBA(0, 0, 0, 0))
        .Children([&] {
          Scroll(c).TrackScroll(scroll).Grow(1).FillWidth().Gap(4).Children([&] {
            for (const rowModel& r : m.rows) {
              c.Key(anyKey(r.id));
              Memo(c, r.revision,
                   [&] {
                     Row(c).Padding({4}).Gap(4).Radius({6}).Border(1, RGBA(20, 90, 160, 255)).Children([&] {
                       if (r.icon) Icon(c, searchIcon());
                       Text(c, r.text).FontSize(r.size);
                       if (r.nested)
                         Memo(c, r.revision, [&] {
                           Column(c).Background(RGBA(230, 240, 255, 255)).Children([&] {
                             Text(c, "nested " + std::to_string(r.id)).Selectable();
                           });
                         });
                     });
                   })
                  .Background(m.memoBg)
                  .TextColor(m.textColor);
            }
          });
        });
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

RGBAImage freshPicture(const sceneModel& m, float scrollY, float w, float h, float scale, bool dark) {
  ScrollState scroll;
  scroll.Y = scrollY;
  Tester f([&](const Context& c) { view(c, m, &scroll); }, static_cast<int>(w), static_cast<int>(h));
  f.SetScale(scale);
  f.SetDark(dark);
  f.settle();
  return f.Image();
}

TEST(KeptPaint, RandomChangesScrollsScalesAndEvictionsMatchFreshWindows) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return rng() % n; };
    keptWindow k;
    k.m.ready = true;
    for (size_t i = 0; i < 8; i++) k.m.addRow(i, rng);
    k.t.settle();
    float w = 420, h = 300, scale = 1;
    bool dark = false;
    const uint64_t taken0 = k.t.rt().painter.taken;
    for (int step = 0; step < 60; step++) {
      switch (pick(12)) {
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
          k.scroll.Y = static_cast<float>(pick(5) * 37);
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
          w = pick(2) == 0 ? 420.0f : 360.0f;
          h = pick(2) == 0 ? 300.0f : 260.0f;
          k.t.SetSize(w, h);
          break;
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
      RGBAImage fresh = freshPicture(k.m, k.scroll.Y, w, h, scale, dark);
      RGBAImage kept = k.t.Image();
      ASSERT_EQ(kept.Width, fresh.Width) << "step " << step;
      ASSERT_EQ(kept.Height, fresh.Height) << "step " << step;
      ASSERT_TRUE(kept.Pix == fresh.Pix) << "step " << step;
    }
    // The shortcut was taken, or the comparison proves nothing.
    EXPECT_GT(k.t.rt().painter.taken, taken0);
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
