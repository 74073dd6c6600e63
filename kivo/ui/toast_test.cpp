// Toasts on a test clock: lifetimes, fades, the shared pause, the three visible rows, closing
// and the action button.
#include <gtest/gtest.h>

#include <chrono>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/toast.h"

namespace kivo::ui {
namespace {

using std::chrono::milliseconds;

// A window whose view shows the toasts handed to it once, on a clock the test moves.
struct toastWindow {
  // Drives the real toast code through a headless window whose clock is the field now, so
  // lifetimes can be checked to the millisecond. A test queues a toast with show, which lets the
  // view hand it over and settles the window, then moves time with advance. Each toast's OnClose
  // writes to log, while rows and live report what is built and what the engine still holds; the
  // two differ when more than three toasts are live.
  std::vector<Toast> pending;
  std::vector<std::string> log;
  Time now = std::chrono::steady_clock::now();
  // Declared after the fields its view reads, because members are initialised in declaration
  // order.
  Tester t;

  toastWindow()
      : t(
            [this](const Context& c) {
              Box(c).Size(100, 20).Label("page").Focusable();
              for (Toast& p : pending) ShowToast(c, std::move(p));
              // Emptied after the hand-over, so later rebuilds of the view do not show the same
              // toasts again.
              pending.clear();
            },
            400, 300) {
    t.rt().clock = [this] { return now; };
  }

  void show(Toast x) {
    // Taken before x is moved away, and kept by value in the callback. Any OnClose the caller set
    // is overwritten.
    std::string id = x.ID;
    x.OnClose = [this, id] { log.push_back("close " + id); };
    pending.push_back(std::move(x));
    t.settle();
  }
  void advance(int ms) {
    now += milliseconds(ms);
    t.Frame();
  }
  // The rows built in the last frame, oldest first.
  std::vector<node*> rows() {
    std::vector<node*> out;
    node* o = t.rt().c.overlay;
    if (o == nullptr) return out;
    // Rebuilds the viewport's id from the key used by toastViewport, so the two strings must stay
    // equal.
    uint64_t vp = keyedID(kOverlayID, anyKey("kivo.toasts"));
    for (node* n = o->first; n != nullptr; n = n->next)
      if (n->id == vp)
        for (node* r = n->first; r != nullptr; r = r->next) out.push_back(r);
    return out;
  }
  std::vector<std::string> live() {
    std::vector<std::string> ids;
    for (const toast& x : t.rt().toasts) ids.push_back(x.t.ID);
    return ids;
  }
};

using strings = std::vector<std::string>;

TEST(Toasts, DefaultLifetimeFadesInAndOut) {
  toastWindow w;
  w.show(Toast{.ID = "a", .Title = "Saved"});
  ASSERT_EQ(w.rows().size(), 1u);
  EXPECT_EQ(w.rows()[0]->opacity, 0);
  struct {
    int advance;
    float opacity;
  } steps[] = {{100, 0.5f}, {100, 1}, {3700, 0.5f}, {50, 0.25f}};
  // The ages reached are 100, 200, 3900 and 3950 ms. The last leaves 50 of the 200 ms fade, hence
  // 0.25.
  for (const auto& s : steps) {
    w.advance(s.advance);
    ASSERT_EQ(w.rows().size(), 1u);
    EXPECT_NEAR(w.rows()[0]->opacity, s.opacity, 1e-4);
  }
  EXPECT_TRUE(w.log.empty());
  w.advance(50);  // 4 s of running time
  EXPECT_TRUE(w.rows().empty());
  EXPECT_EQ(w.log, (strings{"close a"}));
}

TEST(Toasts, HoverAndWindowFocusPauseTheClock) {
  toastWindow w;
  w.show(Toast{.ID = "a", .Title = "Hover me"});
  w.advance(1000);
  auto r = w.t.Find("Hover me");
  ASSERT_TRUE(r.has_value());
  w.t.Move(r->X + 2, r->Y + 2);
  // Far beyond the 4 s life, but only the first second has been counted.
  w.advance(10000);
  EXPECT_EQ(w.live(), (strings{"a"}));
  EXPECT_EQ(w.rows()[0]->opacity, 1);  // shown whole while paused
  w.t.Move(5, 290);
  // Running time is now 1000 + 2900 = 3900 ms, which leaves 100 ms.
  w.advance(2900);
  EXPECT_EQ(w.live(), (strings{"a"}));

  surfaceEvent blur;
  blur.Kind = evBlurred;
  w.t.Send(blur);
  w.advance(10000);
  EXPECT_EQ(w.live(), (strings{"a"}));
  surfaceEvent focus;
  focus.Kind = evFocused;
  w.t.Send(focus);
  // 3999 ms of running time; the next millisecond reaches the limit.
  w.advance(99);
  EXPECT_EQ(w.live(), (strings{"a"}));
  w.advance(1);
  EXPECT_TRUE(w.live().empty());
  EXPECT_EQ(w.log, (strings{"close a"}));
}

TEST(Toasts, OnlyTheNewestThreeShowAndHiddenOnesStillExpire) {
  toastWindow w;
  w.show(Toast{.ID = "1", .Title = "one", .Timeout = milliseconds(1000)});
  w.show(Toast{.ID = "2", .Title = "two", .Timeout = milliseconds(2000)});
  for (const char* id : {"3", "4", "5"}) w.show(Toast{.ID = id, .Title = id});
  EXPECT_EQ(w.rows().size(), 3u);
  EXPECT_FALSE(w.t.HasText("one"));
  EXPECT_TRUE(w.t.HasText("5"));
  // "one" is not among the visible three, yet its life runs out on time.
  w.advance(1000);
  EXPECT_EQ(w.log, (strings{"close 1"}));
  w.advance(1000);
  EXPECT_EQ(w.log, (strings{"close 1", "close 2"}));
  EXPECT_EQ(w.live(), (strings{"3", "4", "5"}));
}

TEST(Toasts, ClosingByIDOrAll) {
  toastWindow w;
  for (const char* id : {"a", "b", "a"}) w.show(Toast{.ID = id, .Title = id});
  // The replacement goes to the end instead of taking the old position.
  EXPECT_EQ(w.live(), (strings{"b", "a"}));  // the second "a" replaced the first
  EXPECT_EQ(w.log, (strings{"close a"}));
  closeToast(w.t.rt(), "missing");
  EXPECT_EQ(w.log.size(), 1u);
  closeToast(w.t.rt(), "a");
  EXPECT_EQ(w.log, (strings{"close a", "close a"}));
  w.show(Toast{.ID = "c", .Title = "c"});
  closeToast(w.t.rt(), "");
  // Closing all runs the callbacks oldest first.
  EXPECT_EQ(w.log, (strings{"close a", "close a", "close b", "close c"}));
  // Closing changes the engine's list at once, but the rows go only with the next build.
  w.t.settle();
  EXPECT_TRUE(w.rows().empty());
}

TEST(Toasts, NegativeTimeoutNeverExpiresNorWakesTheWindow) {
  toastWindow w;
  w.show(Toast{.ID = "sticky", .Title = "Stays", .Timeout = milliseconds(-1)});
  // Past the 200 ms fade-in, neither the fade nor an expiry has a reason to arm the timer.
  w.advance(300);
  EXPECT_FALSE(w.t.rt().timer.armed());
  w.advance(100000);
  EXPECT_EQ(w.live(), (strings{"sticky"}));
}

TEST(Toasts, EscapeClosesTheToastHoldingTheFocus) {
  toastWindow w;
  w.show(Toast{.ID = "a", .Title = "First", .Action = "Undo"});
  w.show(Toast{.ID = "b", .Title = "Second", .Action = "Retry"});
  w.advance(500);
  w.t.Key(0, KeyTab);  // the page box
  // Rows are built oldest first, so Tab reaches the button of "a" before that of "b".
  w.t.Key(0, KeyTab);  // the first toast's action button
  w.t.Key(0, KeyEscape);
  EXPECT_EQ(w.log, (strings{"close a"}));
  EXPECT_EQ(w.live(), (strings{"b"}));
}

TEST(Toasts, ActionRunsBeforeClose) {
  toastWindow w;
  Toast x{.ID = "a", .Title = "Deleted", .Description = "3 files", .Action = "Undo"};
  x.OnAction = [&w] { w.log.push_back("action"); };
  w.show(std::move(x));
  w.advance(500);
  EXPECT_TRUE(w.t.HasText("3 files"));
  ASSERT_TRUE(w.t.Click("Undo"));
  // The order matters to callers: OnAction runs while its toast is still live.
  EXPECT_EQ(w.log, (strings{"action", "close a"}));
  EXPECT_TRUE(w.live().empty());
}

}  // namespace
}  // namespace kivo::ui
