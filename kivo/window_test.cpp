/*
 * Checks how window options become platform options, how background colours parse, and how live
 * windows behave from creation to close. The option and colour checks need no running application:
 * they call the conversion or the parser and compare plain values. The behaviour tests make
 * windows inside RunAndQuit or RunApp, drive them through the public operations or through the
 * platform-side window from nativeOf, and read back native state or listener logs. Logs and
 * counters live outside the run's lambda, so totals can be compared after the run has ended,
 * including what the shutdown itself triggers.
 */
#include "kivo/window.h"

#include <gtest/gtest.h>

#include <thread>

#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

// The underscore matters: inside a test body, a fixture named Windows would hide the function
// Windows() that the tests call.
class Windows_ : public Framework {};

// Uses a bare window that never gets a platform window. It is released on return, so callers may
// look only at the plain values in the result, not at anything that leads back to the window.
platform::WindowOptions optionsOf(const WindowOptions& o) {
  auto w = std::make_shared<Window>();
  return platformOptions(*w, o);
}

// Starts from empty options to pin the defaults, then changes one thing per case. Zero means "not
// given" for size, zoom and opacity, which is why an opacity of 0 comes out as 1 rather than as an
// invisible window.
TEST_F(Windows_, PlatformOptionsFillDefaultsAndLimits) {
  platform::WindowOptions d = optionsOf({});
  EXPECT_EQ(d.Width, 800);
  EXPECT_EQ(d.Height, 600);
  EXPECT_TRUE(d.Center);
  EXPECT_EQ(d.Title, "KivoTest");
  EXPECT_TRUE(d.Focusable && d.Resizable && d.Movable && d.Minimizable && d.Maximizable &&
              d.Closable && d.Fullscreenable && d.HasShadow);
  EXPECT_EQ(d.Opacity, 1);
  EXPECT_EQ(d.Zoom, 1);
  EXPECT_EQ(d.Schemes, (std::vector<std::string>{"kivo"}));
  EXPECT_TRUE(d.DevTools);  // not a production build

  // Each case sets only the fields it is about. The first one shows that centring needs both
  // coordinates to be 0: with X = 0 and Y = 10 the window is placed.
  struct Case {
    const char* name;
    WindowOptions in;
    std::function<void(const platform::WindowOptions&)> check;
  } cases[] = {
      {"x 0, y 10 is placed", {.X = 0, .Y = 10}, [](auto& p) { EXPECT_FALSE(p.Center); }},
      {"opacity above 1", {.Opacity = 1.5}, [](auto& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"opacity inside", {.Opacity = 0.5}, [](auto& p) { EXPECT_EQ(p.Opacity, 0.5); }},
      {"negative zoom", {.Page = {.ZoomFactor = -2}}, [](auto& p) { EXPECT_EQ(p.Zoom, 1); }},
      {"negative title bar", {.TitleBarHeight = -5}, [](auto& p) { EXPECT_EQ(p.TitleBarHeight, 0); }},
      {"disabled abilities",
       {.DisableResize = true, .DisableClose = true, .DisableShadow = true},
       [](auto& p) { EXPECT_FALSE(p.Resizable || p.Closable || p.HasShadow); }},
      {"panel",
       {.Panel = true},
       [](auto& p) {
         EXPECT_FALSE(p.Minimizable || p.Maximizable || p.Fullscreenable);
         EXPECT_TRUE(p.AlwaysOnTop && p.SkipTaskbar && p.Panel);
       }},
      {"developer tools never", {.Page = {.DevTools = 2}}, [](auto& p) { EXPECT_FALSE(p.DevTools); }},
      {"preload script", {.Page = {.PreloadScript = "x()"}},
       [](auto& p) {
         // After the bridge script and the preferences script.
         ASSERT_EQ(p.UserScripts.size(), 3u);
         // The order is part of the check: the page's own preload script has to come last, at
         // index 2, so that it runs when the two framework scripts already have.
         EXPECT_EQ(p.UserScripts[2].Source, "x()");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(optionsOf(c.in));
  }

  // A production build turns off the default setting 0, while an explicit 1 still wins.
  SetBuildInfo(BuildInfo{.Production = "1"});
  EXPECT_FALSE(optionsOf({}).DevTools);
  EXPECT_TRUE(optionsOf({.Page = {.DevTools = 1}}).DevTools);
  // Clears the build mark first, so that the environment variable alone must account for the next
  // result.
  SetBuildInfo(BuildInfo{});
  (void)base::os::Setenv("KIVO_ENV", "production");
  EXPECT_FALSE(optionsOf({}).DevTools);
}

TEST(Colors, ParseAsTheOptionSyntaxSays) {
  using C = platform::Color;
  // Empty colours mark text that must be refused. Channels are clamped and alpha is scaled to 255
  // with rounding: in rgba(300, -5, 100%, 0.5), 300 becomes 255, -5 becomes 0, 100% becomes 255,
  // and 0.5 * 255 = 127.5 becomes 128.
  struct Case {
    const char* text;
    std::optional<C> light, dark;
  } cases[] = {
      {"#ABC", C{0xaa, 0xbb, 0xcc, 0xff}, C{0xaa, 0xbb, 0xcc, 0xff}},
      {"#abcd", C{0xaa, 0xbb, 0xcc, 0xdd}, C{0xaa, 0xbb, 0xcc, 0xdd}},
      {" #102030 ", C{0x10, 0x20, 0x30, 0xff}, C{0x10, 0x20, 0x30, 0xff}},
      {"#10203040", C{0x10, 0x20, 0x30, 0x40}, C{0x10, 0x20, 0x30, 0x40}},
      {"transparent", C{0, 0, 0, 0}, C{0, 0, 0, 0}},
      {"rgba(255 0 0 / 50%)", C{255, 0, 0, 128}, C{255, 0, 0, 128}},
      {"rgb(10, 20, 30)", C{10, 20, 30, 255}, C{10, 20, 30, 255}},
      {"rgba(300, -5, 100%, 0.5)", C{255, 0, 255, 128}, C{255, 0, 255, 128}},
      {"light-dark(#fff, rgb(0, 0, 0))", C{255, 255, 255, 255}, C{0, 0, 0, 255}},
      {"light-dark(rgb(1,2,3), #000)", C{1, 2, 3, 255}, C{0, 0, 0, 255}},
      {"#abcde", std::nullopt, std::nullopt},
      {"#ggg", std::nullopt, std::nullopt},
      {"rgb(10, 20)", std::nullopt, std::nullopt},
      {"rgb(a, b, c)", std::nullopt, std::nullopt},
      {"blue", std::nullopt, std::nullopt},
      {"light-dark(#fff)", std::nullopt, std::nullopt},
      {"light-dark(#fff, #000", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<background> bg = parseBackground(c.text);
    if (!c.light) {
      ASSERT_FALSE(bg.Ok());
      EXPECT_TRUE(bg.Err().Text().starts_with("kivo: invalid color \""));
      continue;
    }
    ASSERT_TRUE(bg.Ok()) << bg.Err().Text();
    EXPECT_EQ(bg->light, *c.light);
    EXPECT_EQ(bg->dark, *c.dark);
  }
  // The whole text as given for light-dark(), the cleaned colour otherwise.
  EXPECT_EQ(parseBackground(" Light-Dark(x, y)").Err().Text(), "kivo: invalid color \" Light-Dark(x, y)\"");
  // The message quotes the trimmed, lower-cased text here, but the untouched input for
  // light-dark() above.
  EXPECT_EQ(parseBackground(" NOPE ").Err().Text(), "kivo: invalid color \"nope\"");
}

TEST_F(Windows_, ProgrammingErrorsStopTheProgram) {
  // This style runs each death statement in a freshly started copy of the test program, which
  // keeps threads already running here from disturbing it. What a statement changes, such as the
  // forced window failure, stays in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(NewWindow({}),
               "kivo: NewWindow called before the application is ready; create windows in "
               "App.WhenReady");
  // The application is not ready here either, yet the colour message is expected: the background
  // is parsed before readiness is checked.
  EXPECT_DEATH(NewWindow({.BackgroundColor = "nope"}), "kivo: invalid color \"nope\"");
  EXPECT_DEATH(
      {
        headless->FailNextWindow(base::Error("no display"));
        (void)RunApp([] { NewWindow({}); });
      },
      "kivo: cannot create window: no display");
}

TEST_F(Windows_, DefaultWindowIsCentredTitledAndShownOnce) {
  int shows = 0;
  RunAndQuit([&] {
    auto w = NewWindow({});
    w->OnShow([&] { shows++; });
    EXPECT_EQ(w->ID(), 1);
    auto& n = nativeOf(w);
    // Centring leaves equal margins: 560 + 800 + 560 = 1920 across and 220 + 600 + 220 = 1040
    // down.
    EXPECT_EQ(n.Bounds(), (platform::Rect{560, 220, 800, 600}));
    EXPECT_EQ(n.Title(), "KivoTest");
    EXPECT_TRUE(w->IsVisible());
    w->Show();
    EXPECT_EQ(shows, 0);  // already visible

    auto hidden = NewWindow({.Hidden = true});
    hidden->OnShow([&] { shows++; });
    EXPECT_FALSE(hidden->IsVisible());
    hidden->Show();
    hidden->Show();
    // Two calls, one event: only the change from hidden to visible is reported.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(hidden->ID(), 2);
    EXPECT_FALSE(hidden->hiddenTitleBar);
    EXPECT_TRUE(NewWindow({.TitleBarStyle = "hiddenInset"})->hiddenTitleBar);
    // Frameless wins over the title bar style.
    EXPECT_FALSE(NewWindow({.Frameless = true, .TitleBarStyle = "hidden"})->hiddenTitleBar);
  });
}

// The worker may reach NewWindow before the loop runs and must then block until ready. RunApp
// holds the main thread until the worker quits the application, and the join comes before the
// worker's results are read.
TEST_F(Windows_, AWorkerMakingAWindowWaitsForReady) {
  std::shared_ptr<Window> made;
  bool readyWhenMade = false;
  std::thread worker([&] {
    made = NewWindow({.Title = "from a worker"});
    readyWhenMade = App.IsReady();
    App.Quit();
  });
  ASSERT_TRUE(RunApp([] {}).Ok());
  worker.join();
  ASSERT_TRUE(made);
  EXPECT_TRUE(readyWhenMade);
  EXPECT_EQ(made->ID(), 1);
  EXPECT_TRUE(made->Destroyed());  // closed by the quit
}

TEST_F(Windows_, TitlesShowTheEditedMark) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    w->SetDocumentEdited(true);
    w->SetTitle("Doc");
    // The mark is added only to the native title. The stored title stays plain, so clearing the
    // edited state can restore "Doc" exactly.
    EXPECT_EQ(nativeOf(w).Title(), "*Doc");
    EXPECT_EQ(w->title, "Doc");
    w->SetDocumentEdited(false);
    EXPECT_EQ(nativeOf(w).Title(), "Doc");
  });
}

TEST_F(Windows_, FocusFollowsActivationAndAPreventedCloseKeepsTheWindow) {
  RunAndQuit([&] {
    auto a = NewWindow({});
    auto b = NewWindow({});
    nativeOf(a).Activate();
    EXPECT_EQ(FocusedWindow(), a);
    // A blur from a window that does not hold the focus must not clear the focused window.
    nativeOf(b).Deactivate();  // not the focused one
    EXPECT_EQ(FocusedWindow(), a);

    Remover keep = a->OnClose([](CloseEvent* ev) { ev->PreventDefault(); });
    a->Close();
    EXPECT_FALSE(a->Destroyed());
    EXPECT_EQ(FocusedWindow(), a);
    // Calling the remover takes the preventing listener away, so the same request now succeeds.
    keep();
    a->Close();
    EXPECT_TRUE(a->Destroyed());
    EXPECT_EQ(FocusedWindow(), nullptr);

    // Operations on a window that is gone do nothing.
    EXPECT_FALSE(a->IsVisible());
    // On a closed window this reports success, not an error.
    EXPECT_TRUE(a->SetIcon("png").Ok());
    a->Maximize();
  });
}

TEST_F(Windows_, ChildrenCloseWithTheirParentAndTheLastWindowRuleRunsOnce) {
  std::vector<std::string> log;
  int allClosed = 0;
  App.OnWindowAllClosed([&] { allClosed++; });
  RunAndQuit([&] {
    auto parent = NewWindow({});
    parent->OnClosed([&] { log.push_back("closed parent"); });
    for (std::string name : {"a", "b"}) {
      auto child = NewWindow({.Parent = parent});
      // The name is captured by value because the listener outlives the loop's iteration. "asked"
      // must never appear in the log: children closing with their parent are not asked, so they
      // cannot prevent it.
      child->OnClose([&log, name](CloseEvent* ev) {
        log.push_back("asked " + name);
        ev->PreventDefault();
      });
      child->OnClosed([&log, name] { log.push_back("closed " + name); });
    }
    // Index 0 is the parent and index 1 is child "a", as the list is in creation order.
    EXPECT_EQ(nativeOf(Windows().at(1)).Parent(), &nativeOf(parent));
    parent->Close();
    EXPECT_TRUE(Windows().empty());
  });
  EXPECT_EQ(log, (std::vector<std::string>{"closed a", "closed b", "closed parent"}));
  // Three windows closed, but the rule fires once, when none is left, and the quit that follows
  // does not fire it again.
  EXPECT_EQ(allClosed, 1);
}

TEST_F(Windows_, EscapeClosesPanelsOnly) {
  RunAndQuit([&] {
    auto plain = NewWindow({});
    auto panel = NewWindow({.Panel = true});
    plain->escape();
    panel->escape();
    // Checked from a posted task, so that a close queued on the loop by escape has its turn first.
    // The copied pointers keep both windows alive until then.
    loop().post([=] {
      EXPECT_FALSE(plain->Destroyed());
      EXPECT_TRUE(panel->Destroyed());
    });
  });
}

TEST_F(Windows_, BackgroundsFollowTheAppearance) {
  RunAndQuit([&] {
    headless->SetSystemDark(true);
    auto both = NewWindow({.BackgroundColor = "light-dark(#ffffff, #000000)"});
    EXPECT_EQ(*nativeOf(both).Background(), (platform::Color{0, 0, 0, 255}));
    auto clear = NewWindow({.Transparent = true, .BackgroundColor = "light-dark(#ffffff, #000000)"});
    EXPECT_EQ(*nativeOf(clear).Background(), (platform::Color{0, 0, 0, 255}));
    // A transparent window resolves its colour once, at creation, and keeps no light and dark
    // pair. The theme change below therefore recolours only the other window.
    EXPECT_FALSE(clear->background.has_value());

    headless->SetSystemDark(false);
    headless->Handler()->ThemeChanged();
    EXPECT_EQ(*nativeOf(both).Background(), (platform::Color{255, 255, 255, 255}));
    EXPECT_EQ(*nativeOf(clear).Background(), (platform::Color{0, 0, 0, 255}));  // untouched
  });
}

TEST_F(Windows_, StateCallbacksReachTheListeners) {
  std::vector<std::string> log;
  RunAndQuit([&] {
    auto w = NewWindow({});
    w->OnMaximize([&] { log.push_back("maximize"); });
    w->OnUnmaximize([&] { log.push_back("unmaximize"); });
    w->OnMinimize([&] { log.push_back("minimize"); });
    w->OnRestore([&] { log.push_back("restore"); });
    w->OnEnterFullScreen([&] { log.push_back("enter"); });
    w->OnLeaveFullScreen([&] { log.push_back("leave"); });
    w->OnMove([&] { log.push_back("move"); });
    w->OnFocus([&] { log.push_back("focus"); });
    w->ToggleMaximize();
    w->ToggleMaximize();
    w->Minimize();
    nativeOf(w).UserRestore();
    w->ToggleFullScreen();
    w->ToggleFullScreen();
    nativeOf(w).UserMove(1, 2);
    nativeOf(w).Activate();
  });
  // Comparing the whole log checks order and also that each change is reported exactly once,
  // whether it came from an operation or from the user.
  EXPECT_EQ(log, (std::vector<std::string>{"maximize", "unmaximize", "minimize", "restore", "enter",
                                           "leave", "move", "focus"}));
}

}  // namespace
}  // namespace kivo
