/*
 * Checks window state persistence at three depths: restoreWindowState fed with hand-made states,
 * windows opened and closed under a state key, and the file store called directly. The window
 * tests do their work inside RunAndQuit, and those that count writes install a CountingStore
 * before the run. The file test works in the fixture's temporary user-data folder.
 */
#include "kivo/state.h"

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::Framework;

class WindowStates_ : public Framework {};

// A store in memory that counts its saves.
class CountingStore : public WindowStateStore {
 public:
  WindowStates saved;
  int saves = 0;
  base::Result<WindowStates> LoadWindowStates() override { return saved; }
  base::Status SaveWindowStates(const WindowStates& states) override {
    saves++;
    saved = states;
    return {};
  }
};

// The visible part must reach 100 across, or the full width of a narrower window; of a 90 high
// window 50 is enough and 40 is not. The display area ends at 1920 across and 1040 down, so a top
// at 990 leaves 1040 - 990 = 50 visible, and a left edge at -701 leaves 800 - 701 = 99. A frame
// that is not placed still hands on its size, cut to that area when too big.
TEST_F(WindowStates_, RestoreUsesTheSavedPlaceOnlyWhileEnoughOfItIsOnADisplay) {
  struct Case {
    const char* name;
    WindowState saved;
    bool placed;
    int64_t width, height;  // of the options
  } cases[] = {
      {"on screen", {100, 100, 800, 600}, true, 800, 600},
      {"display gone", {3000, 100, 800, 600}, false, 800, 600},
      {"display gone, too big for the primary", {3000, 100, 2500, 1500}, false, 1920, 1040},
      {"60 wide, 50 of 90 high visible", {10, 990, 60, 90}, true, 60, 90},
      {"60 wide, 40 of 90 high visible", {10, 1000, 60, 90}, false, 60, 90},
      {"40 by 30 needs all of it", {1890, 10, 40, 30}, false, 40, 30},
      {"40 by 30 whole", {1880, 10, 40, 30}, true, 40, 30},
      {"wide, 100 of it visible", {-700, 10, 800, 600}, true, 800, 600},
      {"wide, 99 of it visible", {-701, 10, 800, 600}, false, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setWindowState("k", c.saved);
    platform::WindowOptions o;
    // These differ from every saved X and Y in the table, so a placed row cannot pass on untouched
    // options.
    o.X = 1;
    o.Y = 2;
    o.Center = !c.placed;  // the opposite of what should come out
    o.UseContentSize = true;
    restoreWindowState("k", o);
    EXPECT_FALSE(o.UseContentSize);
    EXPECT_EQ(o.Center, !c.placed);
    EXPECT_EQ(o.Width, c.width);
    EXPECT_EQ(o.Height, c.height);
    if (c.placed) {
      EXPECT_EQ(o.X, c.saved.X);
      EXPECT_EQ(o.Y, c.saved.Y);
    }
  }
  // No usable state: the options stay as they are.
  setWindowState("k", WindowState{5, 5, 0, 600});
  // A width of 0 spoils a state even with a good height, and an unknown key has none, so 123 must
  // outlast both calls.
  platform::WindowOptions o;
  o.Width = 123;
  restoreWindowState("k", o);
  restoreWindowState("unknown", o);
  EXPECT_EQ(o.Width, 123);
}

TEST_F(WindowStates_, AMaximisedWindowReopensMaximisedOverItsNormalFrame) {
  RunAndQuit([&] {
    auto first = NewWindow({.Width = 500, .Height = 400, .X = 100, .Y = 100, .StateKey = "main"});
    first->Maximize();
    first->Close();
    std::optional<WindowState> saved = windowStateOf("main");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (WindowState{100, 100, 500, 400, true, false}));

    // No size or place is given, so the bounds checked below can come only from the saved state.
    auto again = NewWindow({.StateKey = "main"});
    EXPECT_TRUE(again->IsMaximized());
    again->Unmaximize();
    EXPECT_EQ(nativeOf(again).Bounds(), (platform::Rect{100, 100, 500, 400}));
  });
}

TEST_F(WindowStates_, MovesAreKeptInMemoryAndClosingWritesOnceWhenSomethingChanged) {
  auto store = std::make_shared<CountingStore>();
  App.SetWindowStateStore(store);
  RunAndQuit([&] {
    auto w = NewWindow({.Width = 300, .Height = 200, .X = 10, .Y = 20, .StateKey = "k"});
    nativeOf(w).UserMove(40, 50);
    // The capture follows a little after the last move.
    while (windowStateOf("k")->X != 40) backend()->Step();
    EXPECT_EQ(store->saves, 0);
    w->Close();
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->saved["k"], (WindowState{40, 50, 300, 200}));

    auto same = NewWindow({.StateKey = "k"});
    // The window reopened at the saved frame, so its close finds an equal state and the count
    // stays at 1.
    nativeOf(same).UserClose();  // nothing changed
    EXPECT_EQ(store->saves, 1);
  });
}

TEST_F(WindowStates_, AWindowStartingMaximisedRecordsItsCentredPlace) {
  auto store = std::make_shared<CountingStore>();
  App.SetWindowStateStore(store);
  RunAndQuit([&] {
    NewWindow({.Width = 400, .Height = 300, .Maximized = true, .StateKey = "big"});
    // Centred in the 1920 by 1040 area: (1920 - 400) / 2 = 760 and (1040 - 300) / 2 = 370.
    EXPECT_EQ(*windowStateOf("big"), (WindowState{760, 370, 400, 300, true, false}));
  });
  EXPECT_EQ(store->saves, 1);  // by the quit's close
}

TEST_F(WindowStates_, TheFileIsIndentedOmitsFalseFlagsAndIsIgnoredWhenMalformed) {
  stateFile file;
  // The map orders its keys, so the file lists "a" first although "b" is given first here.
  WindowStates states{{"b", {5, 6, 7, 8, false, true}}, {"a", {1, 2, 3, 4, true, false}}};
  ASSERT_TRUE(file.SaveWindowStates(states).Ok());
  std::string path = base::filepath::Join({dir, "window-state.json"});
  EXPECT_EQ(*base::os::ReadFile(path),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": 2,\n"
            "    \"width\": 3,\n"
            "    \"height\": 4,\n"
            "    \"maximized\": true\n"
            "  },\n"
            "  \"b\": {\n"
            "    \"x\": 5,\n"
            "    \"y\": 6,\n"
            "    \"width\": 7,\n"
            "    \"height\": 8,\n"
            "    \"fullScreen\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(*file.LoadWindowStates(), states);

  ASSERT_TRUE(base::os::WriteFileAtomic(path, R"({"a": {"x": 1}, "b": 7})").Ok());
  EXPECT_FALSE(file.LoadWindowStates().Ok());
  EXPECT_FALSE(windowStateOf("a").has_value());  // the whole file is ignored

  // A missing file is no failure: it loads as an empty map, unlike the malformed one above.
  ASSERT_TRUE(base::os::Remove(path).Ok());
  base::Result<WindowStates> none = file.LoadWindowStates();
  ASSERT_TRUE(none.Ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(file.SaveWindowStates({}).Ok());
  EXPECT_EQ(*base::os::ReadFile(path), "{}");
}

}  // namespace
}  // namespace kivo
