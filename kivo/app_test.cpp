/*
 * Tests the application's life from start to finish by running App on a headless platform backend.
 * The Framework fixture supplies the backend and the helpers that start a run, and most tests act
 * from inside the ready callback, then check a log or counter after Run has returned. Listeners
 * therefore have to be registered before the run starts or within that callback. Tests that need
 * platform events call the backend's handler directly, just as the platform would.
 */
#include "kivo/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class Lifecycle : public Framework {};

TEST_F(Lifecycle, WhenReadyBeforeReadyRunsAfterTheReadyListenersAndLaterOnesOnALaterTurn) {
  std::vector<std::string> log;
  EXPECT_FALSE(App.IsReady());
  App.OnReady([&] { log.push_back("onReady"); });
  App.WhenReady([&] {
    log.push_back("early1");
    // Ready is already set while early callbacks run, so this one is posted to the loop. That is
    // why "late" is logged after "early2", although it was registered before early2 ran.
    App.WhenReady([&] {
      log.push_back("late");
      App.Quit();
    });
    log.push_back("early1-end");
  });
  App.WhenReady([&] { log.push_back("early2"); });
  ASSERT_TRUE(App.Run().Ok());
  // Ready is not cleared when the application finishes.
  EXPECT_TRUE(App.IsReady());
  EXPECT_EQ(log, (std::vector<std::string>{"onReady", "early1", "early1-end", "early2", "late"}));
}

TEST_F(Lifecycle, RunRefusesASecondRunAndOtherThreads) {
  // The errors are carried out of the callback and compared once the run is over.
  std::optional<base::Error> twice, elsewhere;
  RunAndQuit([&] {
    base::Status again = App.Run();
    if (!again.Ok()) twice = again.Err();
    std::thread worker([&] {
      base::Status st = App.Run();
      if (!st.Ok()) elsewhere = st.Err();
    });
    // Joining on the main thread cannot hang here: the worker's Run is refused by the thread check
    // and never waits for the loop.
    worker.join();
  });
  ASSERT_TRUE(twice && elsewhere);
  EXPECT_EQ(twice->Text(), "kivo: App.Run called twice");
  EXPECT_EQ(elsewhere->Text(), "kivo: App.Run must be called from the main thread");
}

TEST_F(Lifecycle, GenerateModeReturnsWithoutStarting) {
  (void)base::os::Setenv("KIVO_GENERATE", "client.d.ts");
  bool ready = false;
  // The run succeeds although the callback is never called, because Run returns before it reaches
  // the backend.
  EXPECT_TRUE(RunApp([&] { ready = true; }).Ok());
  EXPECT_FALSE(ready);
  EXPECT_EQ(headless->Handler(), nullptr);  // the backend was never initialised
}

TEST_F(Lifecycle, QuitSequenceRunsInOrder) {
  std::vector<std::string> log;
  App.OnBeforeQuit([&](QuitEvent*) { log.push_back("before-quit"); });
  App.OnWillQuit([&](QuitEvent*) { log.push_back("will-quit"); });
  App.OnQuit([&] {
    log.push_back("quit");
    // Posted from the last listener of all, this shows that the queue is still drained when the
    // loop shuts down.
    loop().post([&] { log.push_back("queued by quit"); });
  });
  RunAndQuit([&] {
    for (std::string name : {"first", "second"}) {
      auto w = NewWindow(WindowOptions{.Title = name});
      // The name is captured by value because the loop variable is gone by the time the window
      // closes.
      w->OnClose([&log, name](CloseEvent*) { log.push_back("close " + name); });
      w->OnClosed([&log, name] { log.push_back("closed " + name); });
    }
    // Data the program put on the clipboard is rendered when it is flushed.
    auto data = transfer::New(transfer::NewItem(transfer::Lazy("text/plain", [&]() -> base::Result<std::string> {
      log.push_back("clipboard rendered");
      return std::string("copied");
    })));
    ASSERT_TRUE(backend()->Clipboard()->WriteData(data, nullptr).Ok());
  });
  // Each window goes through close and closed before the next is asked, will-quit waits for all of
  // them, and the lazy clipboard data is rendered between will-quit and quit.
  EXPECT_EQ(log, (std::vector<std::string>{"before-quit", "close first", "closed first",
                                           "close second", "closed second", "will-quit",
                                           "clipboard rendered", "quit", "queued by quit"}));
  EXPECT_EQ(headless->HeadlessClipboardOf().Closes(), 1u);
  // The text can be read after the end because it was rendered by the flush, before the clipboard
  // was closed.
  EXPECT_EQ(headless->HeadlessClipboardOf().ReadText(), "copied");
  EXPECT_TRUE(loop().stopped());
  // Once the loop has stopped, a post is refused and reports false.
  EXPECT_FALSE(loop().post([] {}));
}

TEST_F(Lifecycle, APreventedQuitKeepsTheApplicationRunning) {
  int beforeQuit = 0;
  bool closedFirst = false;
  std::shared_ptr<Window> second;
  App.OnBeforeQuit([&](QuitEvent*) { beforeQuit++; });
  ASSERT_TRUE(RunApp([&] {
                // Calling a Remover takes its listener off again, which is how the test later
                // lifts first this veto and then the second window's refusal.
                Remover veto = App.OnBeforeQuit([](QuitEvent* ev) { ev->PreventDefault(); });
                auto first = NewWindow({});
                first->OnClosed([&] { closedFirst = true; });
                second = NewWindow({});
                Remover keep = second->OnClose([](CloseEvent* ev) { ev->PreventDefault(); });
                App.Quit();
                // Quit posts its work, so a check posted after it runs when that attempt is over.
                // The removers are copied because the ready callback's locals are gone by then.
                loop().post([&, veto, keep] {
                  // The before-quit listener stopped it: everything still open.
                  EXPECT_EQ(Windows().size(), 2u);
                  veto();
                  App.Quit();
                  loop().post([&, keep] {
                    // The second window refused: the first stays closed, the quit is off.
                    EXPECT_TRUE(closedFirst);
                    EXPECT_EQ(Windows(), (std::vector<std::shared_ptr<Window>>{second}));
                    EXPECT_FALSE(App.isQuitting());
                    keep();
                    App.Quit();
                    App.Quit();  // while a quit is under way: nothing more
                  });
                });
              }).Ok());
  // The first Quit is vetoed, the second is refused by the second window and the third goes
  // through. Each reaches the counting listener, which was registered before the veto.
  EXPECT_EQ(beforeQuit, 3);  // the fourth Quit came while the third was under way
  EXPECT_TRUE(second->Destroyed());
}

TEST_F(Lifecycle, FinishRunsOnceWhenTheSystemEndsTheSession) {
  int quits = 0;
  App.OnQuit([&] { quits++; });
  ASSERT_TRUE(RunApp([&] {
                // Ends the application from inside the loop, which keeps turning until the backend
                // is told to quit. Run then calls finish a second time, and the quit listener must
                // not hear of it.
                headless->Handler()->Terminating();
                EXPECT_TRUE(App.finishedNow());
                headless->Quit();
              }).Ok());
  EXPECT_EQ(quits, 1);
}

// Two full runs in one test. Between them the whole framework state is reset with a fresh backend,
// since Run refuses a second call otherwise and listeners would carry over.
TEST_F(Lifecycle, ClosingTheLastWindowQuitsUnlessSomeoneListens) {
  // Without a listener the application quits.
  ASSERT_TRUE(RunApp([&] {
                auto w = NewWindow({});
                nativeOf(w).UserClose();
              }).Ok());

  // With one, only the listener hears of it.
  internal::Reset(headless = std::make_shared<platform::Headless>());
  int allClosed = 0;
  App.OnWindowAllClosed([&] { allClosed++; });
  RunAndQuit([&] {
    auto w = NewWindow({});
    nativeOf(w).UserClose();
    // With a listener registered, closing the last window must not start a quit; the run ends
    // through the helper instead.
    EXPECT_FALSE(App.isQuitting());
  });
  EXPECT_EQ(allClosed, 1);
}

TEST_F(Lifecycle, NameAndVersionFallBackThroughPackageBuildAndExecutable) {
  // An empty name counts as not set, so the lookup falls through to the other sources.
  App.SetName("");
  EXPECT_EQ(App.Name(), "kivo_test");  // the executable, without ".exe" where it has one
  EXPECT_EQ(App.Version(), "");

  SetBuildInfo(BuildInfo{.Name = "Built", .Version = "0.1.0", .Identifier = "test.built"});
  EXPECT_EQ(App.Name(), "Built");
  EXPECT_EQ(App.Version(), "0.1.0");

  // An installed package wins over the build information: "Installed" replaces "Built", and the
  // version is "2.0".
  headless->SetPackage(platform::PackageInfo{"Installed", "2.0", "test.installed"});
  SetBuildInfo(BuildInfo{.Name = "Built", .Identifier = "test.built"});  // read afresh
  EXPECT_EQ(App.Name(), "Installed");
  EXPECT_EQ(App.Version(), "2.0");

  // Values set by the program come before every other source.
  App.SetName("Set");
  App.SetVersion("9");
  EXPECT_EQ(App.Name(), "Set");
  EXPECT_EQ(App.Version(), "9");
}

TEST_F(Lifecycle, ApplicationCallbacksReachTheModules) {
  std::vector<std::string> log;
  Power.OnSuspend([&] { log.push_back("suspend"); });
  Power.OnUnlockScreen([&] { log.push_back("unlock"); });
  Network.OnStatusChanged([&](NetworkStatus s) { log.push_back(s.Online ? "online" : "offline"); });
  Screen.OnDisplaysChanged([&] { log.push_back("displays"); });
  App.OnNotificationClick([&](std::string id) { log.push_back("notification " + id); });
  Theme.OnUpdated([&] { log.push_back("theme"); });
  RunAndQuit([&] {
    // The callbacks are called in turn on the main thread, and each module passes them on to its
    // listeners.
    platform::AppHandler* h = headless->Handler();
    h->PowerEvent("suspend");
    h->PowerEvent("hibernate");  // unknown: ignored
    h->PowerEvent("unlock-screen");
    h->NetworkChanged({true, false});
    h->NetworkChanged({true, false});  // unchanged: not reported
    h->NetworkChanged({false, false});
    h->DisplaysChanged();
    h->NotificationClicked("n1");
    h->ThemeChanged();
  });
  // Nine callbacks give seven entries: the unknown power event and the repeated network status
  // leave no trace.
  EXPECT_EQ(log, (std::vector<std::string>{"suspend", "unlock", "online", "offline", "displays",
                                           "notification n1", "theme"}));
}

}  // namespace
}  // namespace kivo
