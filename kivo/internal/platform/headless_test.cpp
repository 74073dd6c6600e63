/*
 * Drives the headless backend's loop, windows, surface, clipboard and services, with two recording
 * handlers in the framework's place. The loop tests and those that need it running hook their work
 * into onReady or onDispatch, call Run, and rely on a Quit from inside the loop to get control
 * back before they check what was recorded. The window tests call the window directly and need
 * Init but no Run. The clipboard tests build a clipboard on its own, without a backend. Order
 * matters in most checks, so callbacks are compared as whole sequences.
 */
#include "kivo/internal/platform/headless.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivo::platform {
namespace {

// Records the application callbacks; each test gives it what to do on Ready.
class RecordingApp : public AppHandler {
 public:
  std::function<void()> onReady;
  // Runs after the count has gone up, so the hook sees 1 in dispatches during the first call.
  std::function<void()> onDispatch;
  std::vector<int64_t> menuClicks;
  int dispatches = 0;

  void Dispatch() override {
    dispatches++;
    if (onDispatch) onDispatch();
  }
  void DisplaysChanged() override {}
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override {}
  void MenuItemClicked(int64_t id) override { menuClicks.push_back(id); }
  void NetworkChanged(NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void PowerEvent(const std::string&) override {}
  void Ready() override {
    if (onReady) onReady();
  }
  void Terminating() override {}
  void ThemeChanged() override {}
};

// Records the window callbacks in order.
class RecordingWindow : public WindowHandler {
 public:
  std::vector<std::string> log;
  // The answer ShouldClose gives; a test can flip it between two close requests on the same
  // window.
  bool allowClose = true;
  // Kept apart from log, so surface events cannot disturb the comparison of window callbacks.
  std::vector<SurfaceEventKind> events;

  void Blurred() override { log.push_back("blurred"); }
  void Closed() override { log.push_back("closed"); }
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<base::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override { log.push_back("enter-full-screen"); }
  void Focused() override { log.push_back("focused"); }
  void LeftFullScreen() override { log.push_back("leave-full-screen"); }
  void LoadFailed(const std::string&, int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override { log.push_back("maximized"); }
  void MenuItemClicked(int64_t id) override { log.push_back("menu " + std::to_string(id)); }
  void Message(const std::string&) override {}
  void Minimized() override { log.push_back("minimized"); }
  void Moved() override { log.push_back("moved"); }
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<Window> NewWindow(const NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { log.push_back("resized"); }
  void Restored() override { log.push_back("restored"); }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest*) override {}
  bool ShouldClose() override {
    // Logged before the answer is given, so a refused close leaves "should-close" with no "closed"
    // after it.
    log.push_back("should-close");
    return allowClose;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& ev) override {
    events.push_back(ev.Kind);
    return true;
  }
  void TitleBarChanged() override { log.push_back("title-bar"); }
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override { log.push_back("unmaximized"); }
  bool WillNavigate(const Navigation&) override { return true; }
};

TEST(HeadlessLoop, SignalsCoalesceAndASignalDuringDispatchPostsAgain) {
  Headless b;
  RecordingApp app;
  b.Signal();  // before Init: nothing
  ASSERT_TRUE(b.Init(&app, AppOptions{"Test", ""}).Ok());
  b.Signal();
  b.Signal();
  // The signal before Init counts for nothing and the two after it share one outstanding dispatch,
  // which gives 1.
  EXPECT_EQ(b.DispatchesPosted(), 1u);

  app.onDispatch = [&] {
    // The backend must stop treating the dispatch as outstanding before it calls the handler.
    // Otherwise this signal would be merged into the running one, no second dispatch would come,
    // and Quit below would never be reached.
    if (app.dispatches == 1) b.Signal();  // work left behind by the drain
    if (app.dispatches == 2) b.Quit();
  };
  ASSERT_TRUE(b.Run().Ok());
  EXPECT_EQ(app.dispatches, 2);
  // One posted before Run and one from inside the first dispatch.
  EXPECT_EQ(b.DispatchesPosted(), 2u);
}

TEST(HeadlessLoop, ReadyComesFirstAndQuitWaitsForPendingWork) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  std::vector<std::string> order;
  b.Post([&] { order.push_back("task"); });
  app.onReady = [&] {
    order.push_back("ready");
    b.Quit();
    // Quit has already been asked for, yet this task must still run: Run returns after the queued
    // work, not in place of it.
    b.Post([&] { order.push_back("after quit"); });
  };
  ASSERT_TRUE(b.Run().Ok());
  // The task queued before Run is expected ahead of Ready, so the order follows the queue.
  EXPECT_EQ(order, (std::vector<std::string>{"task", "ready", "after quit"}));
}

TEST(HeadlessLoop, StepHandlesWhatArrivesFromOtherThreadsAndLeavesQuitToRun) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  // A plain bool is enough, because the worker just posts the task; Step runs it on the main
  // thread, which is also the thread that reads the flag.
  bool delivered = false;
  bool afterQuit = false;
  app.onReady = [&] {
    EXPECT_TRUE(b.IsMainThread());
    std::thread worker([&] {
      EXPECT_FALSE(b.IsMainThread());
      b.Post([&] { delivered = true; });
    });
    while (!delivered) b.Step();  // a nested loop, as a main-thread wait does
    // A std::thread destroyed while still joinable terminates the program, so the join has to come
    // before the lambda ends.
    worker.join();
    b.Quit();
    b.Step();  // returns at once with the quit still pending
    afterQuit = true;
  };
  // Run returning at all shows that the nested Step left the quit in place; had Step used it up,
  // the loop would go on waiting.
  ASSERT_TRUE(b.Run().Ok());
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(afterQuit);
}

TEST(HeadlessWindow, StateChangesReportThroughTheHandler) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  WindowOptions opts;
  opts.Width = 400;
  opts.Height = 300;
  opts.Center = true;
  // Takes effect at the first Show, so the bounds read before it are still the normal ones.
  opts.Maximized = true;
  opts.Surface = true;
  RecordingWindow handler;
  auto created = b.NewWindow(&opts, &handler);
  ASSERT_TRUE(created.Ok());
  auto w = b.Windows().at(0);
  // With a work area of 1920 by 1040, X is (1920 - 400) / 2 = 760 and Y is (1040 - 300) / 2 = 370.
  EXPECT_EQ(w->Bounds(), (Rect{760, 370, 400, 300}));  // centred on the work area

  w->Show();  // first show maximises
  EXPECT_TRUE(w->IsMaximized());
  EXPECT_EQ(w->Bounds(), (Rect{0, 0, 1920, 1040}));
  // On a maximised window this toggles back, and the bounds from before maximising return.
  w->TitleBarDoubleClicked();
  EXPECT_EQ(w->Bounds(), (Rect{760, 370, 400, 300}));
  w->SetFullScreen(true);
  // Already full screen, so the repeat must report nothing; the log holds one "enter-full-screen".
  w->SetFullScreen(true);
  w->Minimize();
  w->UserRestore();
  w->UserMove(5, 6);
  handler.allowClose = false;
  // A refused request leaves the window open, which lets the next UserClose ask again.
  EXPECT_FALSE(w->UserClose());
  handler.allowClose = true;
  EXPECT_TRUE(w->UserClose());
  w->Close();  // after Closed: harmless
  // A change of state is reported before the "resized" it causes, while a plain move gives "moved"
  // alone. The two "should-close" entries are the refused and the accepted request, and the extra
  // Close adds no second "closed".
  EXPECT_EQ(handler.log,
            (std::vector<std::string>{"maximized", "resized", "unmaximized", "resized",
                                      "enter-full-screen", "resized", "minimized", "resized",
                                      "restored", "resized", "moved", "should-close",
                                      "should-close", "closed"}));
  EXPECT_TRUE(b.Windows().empty());
}

TEST(HeadlessWindow, ParentMustBeAnOpenWindowAndFailuresCanBeInjected) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  WindowOptions opts;
  RecordingWindow h1, h2, h3;
  auto parent = *b.NewWindow(&opts, &h1);
  parent->Close();
  WindowOptions child;
  // The local parent still holds the object, so this points to a closed window and not to freed
  // memory.
  child.Parent = parent.get();
  auto w = *b.NewWindow(&child, &h2);
  // The closed parent has left the list, so index 0 is the child. It was created without a parent
  // instead of failing.
  EXPECT_EQ(b.Windows().at(0)->Parent(), nullptr);

  // Applies to one call: the next NewWindow returns this error and the one after it succeeds.
  b.FailNextWindow(base::Error("no more windows"));
  auto failed = b.NewWindow(&opts, &h3);
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Err().Text(), "no more windows");
  EXPECT_TRUE(b.NewWindow(&opts, &h3).Ok());
}

TEST(HeadlessSurface, FramesAreRequestedOnceAndPixelsKeptTight) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  WindowOptions opts;
  opts.Surface = true;
  RecordingWindow handler;
  app.onReady = [&] {
    auto w = *b.NewWindow(&opts, &handler);
    auto surface = w->Surface();
    surface->RequestFrame();
    surface->RequestFrame();
    // Two pixels a row with a stride of three pixels.
    std::vector<uint8_t> pixels(12 * 2, 0);
    pixels[0] = 1;
    pixels[12] = 2;
    // A pixel takes 4 bytes, so a row has 8 bytes of content in a stride of 12. Byte 12 of the
    // input, the start of the second row, must end up at byte 8, and the stored frame is 2 * 2 * 4
    // = 16 bytes.
    surface->PresentPixels(pixels, 2, 2, 12);
    b.Post([&] { b.Quit(); });
  };
  ASSERT_TRUE(b.Run().Ok());
  // Both requests are counted below, but they lead to a single Frame event.
  EXPECT_EQ(handler.events, (std::vector<SurfaceEventKind>{Frame}));
  // The shared pointer taken in onReady is gone by now; the backend's own list still has the
  // window.
  auto s = b.Windows().at(0)->HeadlessSurfaceOf();
  EXPECT_EQ(s->FramesRequested(), 2u);
  ASSERT_EQ(s->LastFrame().Pixels.size(), 16u);
  EXPECT_EQ(s->LastFrame().Pixels[0], 1);
  EXPECT_EQ(s->LastFrame().Pixels[8], 2);
}

TEST(HeadlessSurface, DragsEndOnceThroughDone) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  WindowOptions opts;
  opts.Surface = true;
  RecordingWindow handler;
  auto w = *b.NewWindow(&opts, &handler);
  auto s = b.Windows().at(0)->HeadlessSurfaceOf();
  std::vector<transfer::Result> results;
  DragRequest req;
  req.Done = [&](const transfer::Result& r) { results.push_back(r); };
  s->StartDataDrag(req);
  s->FinishDrag(transfer::Move, false, std::nullopt);
  // No drag is in progress any more, so this must not call Done again.
  s->FinishDrag(transfer::Copy, false, std::nullopt);
  s->StartDataDrag(req);
  s->CancelDataDrag();
  // One result for each of the two drags: the finished one, then the cancelled one.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Operation, transfer::Move);
  EXPECT_TRUE(results[1].Canceled);
}

TEST(HeadlessClipboard, OwnDataIsReadLazilyUntilFlushedThenKeptAsBytes) {
  HeadlessClipboard cb;
  int providerRuns = 0, released = 0;
  auto data = transfer::New(transfer::NewItem(
      transfer::Lazy("text/plain", [&]() -> base::Result<std::string> {
        providerRuns++;
        return std::string("lazy");
      })));
  ASSERT_TRUE(cb.WriteData(data, [&] { released++; }).Ok());
  EXPECT_EQ(cb.ReadText(), "lazy");
  EXPECT_EQ(cb.ReadData({"text/plain"})->Read("text/plain").ValueOr(""), "lazy");
  // Two reads, one as text and one by format, cost a single provider run, since the first result
  // is kept.
  EXPECT_EQ(providerRuns, 1);
  ASSERT_TRUE(cb.Flush().Ok());
  EXPECT_FALSE(cb.Owned());
  // Flushing turns the data into stored bytes and lets go of the provider, so the release callback
  // runs here and the text stays readable.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(cb.ReadText(), "lazy");
  EXPECT_TRUE(cb.Flush().Ok());  // nothing owned: nothing to do

  // Reserved formats are refused and leave the content alone.
  auto reserved = transfer::New(transfer::NewItem(transfer::Bytes(transfer::kDragSession, "x")));
  auto err = cb.WriteData(reserved, nullptr);
  ASSERT_FALSE(err.Ok());
  EXPECT_EQ(err.Err().Text(), "kivo: clipboard cannot contain native ownership metadata");
  EXPECT_EQ(cb.ReadText(), "lazy");

  // An empty write empties the clipboard and releases at once.
  ASSERT_TRUE(cb.WriteData(transfer::Data(), [&] { released++; }).Ok());
  // One release came from the flush and the second from this write, which has nothing to hold on
  // to.
  EXPECT_EQ(released, 2);
  // An empty format list asks for everything, so an empty answer means that nothing is left.
  auto empty = cb.ReadData({});
  ASSERT_TRUE(empty.Ok());
  EXPECT_TRUE(empty->Formats().empty());
}

TEST(HeadlessClipboard, CloseGivesUpOwnershipAndFlushErrorsKeepIt) {
  HeadlessClipboard cb;
  auto failing = transfer::New(transfer::NewItem(transfer::Lazy(
      "image/png", []() -> base::Result<std::string> { return base::Error("render failed"); })));
  int released = 0;
  ASSERT_TRUE(cb.WriteData(failing, [&] { released++; }).Ok());
  // Flush has to run the provider to get the bytes, and the provider's error becomes the result of
  // Flush.
  auto flushed = cb.Flush();
  ASSERT_FALSE(flushed.Ok());
  EXPECT_EQ(flushed.Err().Text(), "render failed");
  EXPECT_TRUE(cb.Owned());
  cb.Close();
  EXPECT_FALSE(cb.Owned());
  // Close makes the one release. If the failed flush had released as well, the count would be 2.
  EXPECT_EQ(released, 1);
}

TEST(HeadlessServices, OpenDialogsAreAnsweredOnALaterTurnAndMenusRouteChoices) {
  Headless b;
  RecordingApp app;
  ASSERT_TRUE(b.Init(&app, AppOptions{}).Ok());
  b.SetOpenDialogResponder([](const OpenDialogOptions& o, Window*) {
    return OpenDialogAnswer{{"/picked/" + o.Title}, std::nullopt};
  });
  b.SetPopupResponder([](const Menu& m) { return m.Items.at(0)->ID; });
  std::vector<std::string> got;
  // Starts as true so that the check after Run fails if onReady never gets to set it.
  bool answeredInline = true;
  RecordingWindow handler;
  WindowOptions opts;
  app.onReady = [&] {
    OpenDialogOptions o;
    o.Title = "x";
    b.Dialogs()->ShowOpenDialog(nullptr, &o, [&](std::vector<std::string> paths, auto) {
      got = paths;
      // Quitting from the answer keeps the loop alive until the dialog has been answered.
      b.Quit();
    });
    // Read straight after the call: got is still empty unless the answer came before
    // ShowOpenDialog returned.
    answeredInline = !got.empty();
    auto w = *b.NewWindow(&opts, &handler);
    Menu menu;
    auto item = std::make_shared<MenuItem>();
    item->ID = 7;
    menu.Items.push_back(item);
    // With a window the choice goes to that window's handler; the next call has none, so the same
    // item 7 reaches the application handler.
    b.PopupMenu(&menu, w.get(), nullptr);
    b.PopupMenu(&menu, nullptr, nullptr);
  };
  ASSERT_TRUE(b.Run().Ok());
  EXPECT_FALSE(answeredInline);
  EXPECT_EQ(got, (std::vector<std::string>{"/picked/x"}));
  EXPECT_EQ(handler.log, (std::vector<std::string>{"menu 7"}));
  EXPECT_EQ(app.menuClicks, (std::vector<int64_t>{7}));
}

TEST(HeadlessServices, ThemeSourceOverridesTheSystemSetting) {
  Headless b;
  b.SetSystemDark(true);
  EXPECT_TRUE(b.Theme()->IsDark());
  b.Theme()->SetSource("light");
  EXPECT_FALSE(b.Theme()->IsDark());
  // The system setting stayed dark underneath the override, so following it again gives dark
  // without another SetSystemDark.
  b.Theme()->SetSource("system");
  EXPECT_TRUE(b.Theme()->IsDark());
  EXPECT_FALSE(b.App()->SavedLocale().has_value());
}

}  // namespace
}  // namespace kivo::platform
