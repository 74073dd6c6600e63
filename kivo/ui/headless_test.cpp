// The headless host and tester, offscreen rendering, frame statistics and link checks.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textinput.h"
#include "testing/golden/golden.h"

namespace kivo::ui {
namespace {

Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b, 255}; }

// Three boxes: a plain one, one with a border, one with rounded corners.
void smallView(const Context& c) {
  Root(c).Padding({2}).Gap(2).Background(rgb(250, 250, 250));
  Box(c).Height(6).Background(rgb(200, 40, 40));
  Box(c).Height(8).Background(rgb(40, 160, 60)).Border(1, rgb(0, 0, 0));
  Box(c).Height(8).Background(rgb(40, 80, 200)).Radius({4});
}

TEST(Render, SmallViewsMatchTheirPictures) {
  for (float scale : {1.0f, 2.0f}) {
    RGBAImage img = Render(smallView, 16, 32, scale);
    ASSERT_EQ(img.Width, static_cast<int64_t>(16 * scale));
    ASSERT_EQ(img.Height, static_cast<int64_t>(32 * scale));
    std::string name = scale == 1 ? "render_small.png" : "render_small_2x.png";
    testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/" + name, TEST_BINARY_DIR,
                                 static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix);
  }
}

// The variant that hands the picture over while the renderer is let go draws the same.
TEST(Render, HandedOverPicturesAreThoseReturned) {
  for (float scale : {1.0f, 2.0f}) {
    RGBAImage got;
    Render(smallView, 16, 32, scale, [&](RGBAImage img) { got = std::move(img); });
    const RGBAImage want = Render(smallView, 16, 32, scale);
    EXPECT_EQ(got.Width, want.Width);
    EXPECT_EQ(got.Height, want.Height);
    EXPECT_EQ(got.Pix, want.Pix) << scale;
  }
}

TEST(Tester, SettlesAfterOneQuietFrameAndGivesUpAfterTwenty) {
  int frames = 0;
  Tester quiet([&](const Context&) { frames++; }, 10, 10);
  EXPECT_EQ(frames, 1);
  frames = 0;
  Tester busy(
      [&](const Context& c) {
        frames++;
        AnimationFrame(c);
      },
      10, 10);
  EXPECT_EQ(frames, 20);
}

TEST(Tester, HostRecordsWhatTheInterfaceAsked) {
  Tester t([](const Context&) {}, 10, 10);
  headless& h = t.host();
  int runs = 0;
  h.clipboard = "x";
  h.reading = [&] { runs++; };
  EXPECT_EQ(h.readClipboard(), "x");
  EXPECT_EQ(h.readClipboard(), "x");
  EXPECT_EQ(runs, 1);

  // An opened URL's completion runs before the tester's next frame.
  base::Status got = base::Error("unset");
  h.openURL("https://example.org", [&](base::Status s) { got = s; });
  h.openURL("mailto:a@b", nullptr);
  EXPECT_EQ(h.opened.size(), 2u);
  EXPECT_EQ(h.later.size(), 1u);
  t.settle();
  EXPECT_TRUE(got.Ok());

  // Cancelling a data drag completes it once.
  int done = 0;
  transfer::DragOptions opts;
  opts.Done = [&](const transfer::Result& r) {
    done++;
    EXPECT_TRUE(r.Canceled);
  };
  ASSERT_TRUE(h.startDataDrag(transfer::Data(), {}, opts, 0, 0).Ok());
  h.cancelDataDrag();
  h.cancelDataDrag();
  EXPECT_EQ(done, 1);
}

TEST(Tester, NodesByName) {
  std::string value;
  Tester t(
      [&](const Context& c) {
        Column(c).Children([&] {
          Text(c, "Name");
          TextInput(c, &value).Label("Name");
          Text(c, "Caption only");
          Box(c).Label("Off").Focusable().Disabled(true);
        });
      },
      300, 200);
  // A field wins over the caption that shows its name; a text alone is found as it is.
  ASSERT_NE(t.Node("Name"), nullptr);
  EXPECT_EQ(t.Node("Name")->Role, RoleTextField - 2);
  ASSERT_NE(t.Node("Caption only"), nullptr);
  EXPECT_EQ(t.Node("Missing"), nullptr);
  EXPECT_EQ(t.Disabled("Off"), true);
  EXPECT_EQ(t.Disabled("Name"), false);
  EXPECT_EQ(t.Disabled("Missing"), std::nullopt);
}

TEST(Frames, RepaintRequestsAndTimedRebuilds) {
  // A paint-time repaint gives a repaint-only frame: no build.
  int builds = 0;
  bool repaint = false;
  Tester t(
      [&](const Context& c) {
        builds++;
        Box(c).Height(10).Draw([&](Painter& p, Rect) {
          if (repaint) p.AnimationFrame();
        });
      },
      20, 20);
  builds = 0;
  repaint = true;
  t.rt().requestFrame();
  t.rt().runFrame();  // full frame, asks for a repaint
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(t.rt().redraw);
  repaint = false;
  surfaceEvent frame;
  frame.Kind = evFrame;
  t.rt().event(frame);  // same size, same text generation: repaint only
  EXPECT_EQ(builds, 1);
  // A resize makes the next frame a full one even when a repaint was asked for.
  repaint = true;
  t.rt().runFrame();
  t.host().w = 30;
  t.rt().event(frame);
  EXPECT_EQ(builds, 3);
}

TEST(Frames, AfterSchedulesARebuildAtLeastOneMillisecondAway) {
  Tester t([&](const Context& c) { After(c, std::chrono::milliseconds(-50)); }, 10, 10);
  EXPECT_TRUE(t.rt().timer.armed());
  // The timer invalidates the host from the timer thread.
  while (!t.host().requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Frames, CloseDuringAViewEndsTheFrameAfterTheView) {
  int after = 0;
  headless h;
  h.w = h.h = 10;
  std::unique_ptr<engine> e;
  e = newRuntime(
      [&](context& c) {
        Box(makeContext(&c)).Draw([&](Painter&, Rect) { after++; });
        c.rt->close();
      },
      &h);
  e->runFrame();
  EXPECT_TRUE(e->closed);
  EXPECT_EQ(after, 0);  // no layout, no paint
  EXPECT_FALSE(h.presented);
  e->runFrame();  // a closed engine ignores frames
  EXPECT_FALSE(h.presented);
}

TEST(FrameStats, Setting) {
  using std::chrono::milliseconds;
  struct {
    const char* v;
    bool on;
    Duration threshold;
  } cases[] = {
      {"", false, Duration{0}},     {"0", false, Duration{0}},       {" off ", false, Duration{0}},
      {"1", true, milliseconds(8)}, {"Yes", true, milliseconds(8)},  {" ALL ", true, Duration{0}},
      {"2.5", true, std::chrono::microseconds(2500)},
  };
  for (const auto& c : cases) {
    auto [threshold, on] = frameStatsSetting(c.v);
    EXPECT_EQ(on, c.on) << c.v;
    EXPECT_EQ(threshold, c.threshold) << c.v;
  }
  base::LogCapture logs;
  auto [threshold, on] = frameStatsSetting("-1");
  EXPECT_TRUE(on);
  EXPECT_EQ(threshold, milliseconds(8));
  EXPECT_NE(logs.Text().find("kivo: KIVO_FRAME_STATS=\"-1\" is not a number of milliseconds: logging frames over 8 ms"),
            std::string::npos);
}

TEST(FrameStats, LogsSlowFramesWithTheirPasses) {
  base::LogCapture logs;
  Tester t([](const Context& c) { Box(c).Height(3); }, 10, 10);
  t.rt().stats = std::make_unique<frameStats>();  // threshold 0: every frame
  t.rt().requestFrame();
  t.settle();
  std::string text = logs.Text();
  EXPECT_NE(text.find("kivo: frame 2 took "), std::string::npos) << text;
  EXPECT_NE(text.find("(drawn in memory), other "), std::string::npos) << text;
  EXPECT_NE(text.find("text layouts; no GC"), std::string::npos) << text;
}

TEST(Links, SafeToOpen) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.org", true}, {"HTTPS://EXAMPLE.ORG", true}, {"mailto:a@b.c", true},
      {"file:///etc/passwd", false}, {"http://a\\b", false},         {"http://a\nb", false},
      {"no colon", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeToOpen(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

TEST(Preferences, TheDefaultThemeFollowsTheSystem) {
  Color accent{0, 120, 215, 255};
  Theme light = LightTheme();
  Preferences p;
  p.Accent = accent;
  follow(light, p);
  EXPECT_EQ(light.Accent, accent);
  EXPECT_EQ(light.Selection, (Color{0, 120, 215, 64}));
  EXPECT_EQ(light.Focus, (Color{0, 120, 215, 140}));
  EXPECT_EQ(light.AccentText, (Color{255, 255, 255, 255}));

  Theme dark = DarkTheme();
  p.Accent = Color{255, 200, 0, 255};  // bright: dark text on it
  follow(dark, p);
  EXPECT_EQ(dark.Selection, (Color{255, 200, 0, 102}));
  EXPECT_EQ(dark.AccentText, (Color{24, 24, 27, 255}));

  Theme scaled = LightTheme();
  Preferences big;
  big.TextScale = 1.5;
  big.HighContrast = true;
  follow(scaled, big);
  EXPECT_EQ(scaled.FontSize, LightTheme().FontSize * 1.5f);
  EXPECT_EQ(scaled.Focus.A, 255);
  EXPECT_EQ(scaled.Accent, LightTheme().Accent);  // no accent from the system: unchanged

  // The engine's pass theme is the dark or light theme followed by the host's preferences.
  Tester t([](const Context&) {}, 10, 10);
  t.host().prefs.Accent = accent;
  t.rt().prefsKnown = false;  // as after the window reports a theme change
  t.SetDark(true);
  EXPECT_TRUE(t.rt().theme.Dark);
  EXPECT_EQ(t.rt().theme.Accent, accent);
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

TEST(Frames, AnOccludedWindowHoldsItsFramesUntilShownAgain) {
  bool animate = true;
  Tester t(
      [&](const Context& c) {
        if (animate) AnimationFrame(c);
      },
      10, 10);
  t.host().hidden = true;
  t.host().requested = false;
  t.Frame();
  EXPECT_FALSE(t.host().requested);
  EXPECT_TRUE(t.rt().held);
  surfaceEvent shown;
  shown.Kind = evShown;
  t.rt().event(shown);
  EXPECT_TRUE(t.host().requested);
  EXPECT_FALSE(t.rt().held);
}

}  // namespace
}  // namespace kivo::ui
