/*
 * Exercises the link between a window and the content attached to it, with FakeContent on one side
 * and the headless platform on the other. Creating a window hands the content its connection; the
 * content calls the window through it, and events sent through the native window come back to the
 * content, which records them. The bodies run inside a running application, so work posted there
 * may still be pending when a body ends. Results that depend on it are checked after the run has
 * returned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/png/png.h"
#include "kivo/menu.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class ContentConnection : public Framework {};

TEST_F(ContentConnection, AttachingFillsTheWindowSideAndAsksForAFrame) {
  auto content = std::make_shared<FakeContent>();
  RunAndQuit([&] {
    auto w = NewWindow({.TitleBarStyle = "hidden", .Page = {.DevTools = 1}, .Content = content});
    surface::Conn& c = *content->conn;
    EXPECT_EQ(c.Surface, nativeOf(w).Surface());
    EXPECT_EQ(c.Window.lock(), w);
    EXPECT_EQ(c.Clipboard, backend()->Clipboard());
    // An unset callback converts to false, so the loop catches one that attaching left empty
    // without having to call any of them.
    for (bool filled : {bool(c.StartDrag), bool(c.TitleBarDoubleClicked), bool(c.Escape),
                        bool(c.StartDataDrag), bool(c.CancelDataDrag), bool(c.IsDark),
                        bool(c.Preferences), bool(c.Locale), bool(c.Region), bool(c.RightToLeft),
                        bool(c.UIFont), bool(c.FontRendering), bool(c.TitleBar), bool(c.OpenURL),
                        bool(c.Invalidate), bool(c.Post), bool(c.Ready), bool(c.PopupMenu),
                        bool(c.PlaceWebViews)}) {
      EXPECT_TRUE(filled);
    }
    EXPECT_TRUE(c.DevTools);
    EXPECT_EQ(c.Locale(), "en");
    // The change comes after attaching, so the connection has to read the window's current title
    // bar and not a copy taken when it was filled.
    nativeOf(w).ChangeTitleBar({32, 0, 138});
    EXPECT_EQ(c.TitleBar(), (platform::TitleBar{32, 0, 138}));

    int readyToShow = 0;
    w->OnReadyToShow([&] { readyToShow++; });
    c.Ready();
    // Content may report readiness again; the listener must hear only the first report, hence a
    // count of 1 after two calls.
    c.Ready();
    EXPECT_EQ(readyToShow, 1);
  });
  // The first frame asked for in AttachContent arrived as a Frame event.
  ASSERT_FALSE(content->events.empty());
  EXPECT_EQ(content->events.front().Kind, platform::Frame);
  // The application has quit by now, and the content must have been let go exactly once on the
  // way.
  EXPECT_EQ(content->detached, 1);
}

// A thousand calls from another thread must end in one redraw, and a call made after that redraw
// must cause a second one.
TEST_F(ContentConnection, InvalidateCoalescesAcrossThreads) {
  auto content = std::make_shared<FakeContent>();
  bool updated = false;
  std::vector<int> changes;
  ASSERT_TRUE(RunApp([&] {
                auto w = NewWindow({.Content = content});
                std::thread worker([&] {
                  for (int i = 0; i < 1000; i++) w->Invalidate();
                });
                // Joining here holds the main thread until all 1000 calls are made, so no redraw
                // can run between them and the expected count is exactly 1.
                worker.join();
                // Posted behind the redraw that the first Invalidate queued, so it runs after it.
                // The window is captured by value because the outer lambda has returned by then.
                loop().post([&, w] {
                  changes.push_back(content->changed);
                  w->Invalidate();  // after the redraw ran: another one
                  loop().post([&] {
                    changes.push_back(content->changed);
                    auto plain = NewWindow({});
                    plain->Update([&] { updated = true; });  // no content: still runs
                    App.Quit();
                  });
                });
              }).Ok());
  // First 1, for the thousand calls together, then 2. If the pending mark were not cleared by the
  // redraw, the later Invalidate would be swallowed and the second number would stay 1.
  EXPECT_EQ(changes, (std::vector<int>{1, 2}));
  EXPECT_TRUE(updated);
}

// One piece of work is posted before the window closes and one after. The first can only be
// dropped when its turn comes, so a check made at posting time alone would let it run.
TEST_F(ContentConnection, PostedWorkIsDroppedOnceTheWindowIsGone) {
  auto content = std::make_shared<FakeContent>();
  int ran = 0;
  RunAndQuit([&] {
    auto w = NewWindow({.Content = content});
    content->conn->Post([&] { ran++; });
    w->Close();
    content->conn->Post([&] { ran++; });
    // The content still holds its connection after the close, so calls on it must do nothing
    // instead of reaching for the window.
    content->conn->Invalidate();  // redraws nothing
  });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(content->changed, 0);
}

// The relay of system drags: what the content sees, what the platform is told, and whether the
// window's file-drop listeners hear of it.
TEST_F(ContentConnection, SystemFileDragsBecomeFileDropsWhenTheContentIgnoresThem) {
  // hasFiles only says that files are being dragged. Their paths come from the event (files) or
  // from the dragged data (dataFiles), and a row may set the flag and give neither.
  struct Case {
    const char* name;
    platform::SurfaceEventKind kind;
    bool hasFiles;
    std::vector<transfer::Format> offered;
    transfer::Operation allowed;
    std::vector<std::string> files;  // of the event
    std::vector<std::string> dataFiles;  // in the dragged data
    bool listener;
    bool wantHandled;
    transfer::Operation wantOperation;
    // The kinds the content sees, in order: first the data-drag event, then the file event made
    // from it. In the move-only row the second is absent, since that drag does not allow a copy.
    std::vector<platform::SurfaceEventKind> wantContent;
    std::vector<std::string> wantDropped;
  } cases[] = {
      {"over, files, no listener", platform::DataDragOver, true, {}, transfer::Copy, {}, {}, false,
       false, 0, {platform::DataDragOver, platform::FileDragOver}, {}},
      {"over, files, listener", platform::DataDragOver, true, {}, transfer::Copy | transfer::Move, {},
       {}, true, true, transfer::Copy, {platform::DataDragOver, platform::FileDragOver}, {}},
      {"over, file list format", platform::DataDragOver, false, {std::string(transfer::kFileList)},
       transfer::Copy, {}, {}, true, true, transfer::Copy,
       {platform::DataDragOver, platform::FileDragOver}, {}},
      {"over, move only", platform::DataDragOver, true, {}, transfer::Move, {}, {}, true, false, 0,
       {platform::DataDragOver}, {}},
      {"over, no files", platform::DataDragOver, false, {"text/plain"}, transfer::Copy, {}, {}, true,
       false, 0, {platform::DataDragOver}, {}},
      {"drop, event files", platform::DataDrop, true, {}, transfer::Copy, {"C:\\a.txt"}, {}, true,
       true, transfer::Copy, {platform::DataDrop, platform::FileDrop}, {"C:\\a.txt"}},
      {"drop, files from the data", platform::DataDrop, true, {}, transfer::Copy, {},
       {"C:\\docs\\b.md"}, true, true, transfer::Copy, {platform::DataDrop, platform::FileDrop},
       {"C:\\docs\\b.md"}},
      {"drop, no files at all", platform::DataDrop, true, {}, transfer::Copy, {}, {}, true, false, 0,
       {platform::DataDrop}, {}},
      {"drop, no listener", platform::DataDrop, true, {}, transfer::Copy, {"C:\\a.txt"}, {}, false,
       false, 0, {platform::DataDrop, platform::FileDrop}, {}},
      {"leave", platform::DataDragLeave, true, {}, transfer::Copy, {}, {}, true, false, 0,
       {platform::DataDragLeave, platform::FileDragLeave}, {}},
  };
  // Traced for "drop, files from the data": the content ignores DataDrop, the event lists no
  // files, so the path is taken from the data. The content ignores the resulting FileDrop too, the
  // listener gets the path, and Send returns true with Copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs an application to its end, so the framework is reset onto a new headless
    // platform before the next one.
    internal::Reset(headless = std::make_shared<platform::Headless>());
    auto content = std::make_shared<FakeContent>();
    RunAndQuit([&] {
      auto w = NewWindow({.Content = content});
      std::vector<FileDropEvent> dropped;
      if (c.listener) w->OnFileDrop([&](FileDropEvent* e) { dropped.push_back(*e); });
      // Attaching has already delivered events such as the first Frame; without this, kinds()
      // would not hold just what the drag causes.
      content->events.clear();

      platform::DataDragEvent drag;
      drag.Offer.Formats = c.offered;
      drag.Offer.Operations = c.allowed;
      drag.HasFiles = c.hasFiles;
      drag.Operation = 7;  // anything: the relay must set it
      if (!c.dataFiles.empty()) drag.Data = *transfer::FileData(c.dataFiles);
      platform::SurfaceEvent ev;
      ev.Kind = c.kind;
      // Chosen to tell the conversions apart: cutting off the fraction gives 10 and -3, where
      // rounding would give 11 and flooring would give -4.
      ev.X = 10.9;
      ev.Y = -3.5;
      ev.Files = c.files;
      // The event only points at drag, so drag has to outlive Send, and the answer is read back
      // from it afterwards.
      ev.Drag = &drag;
      EXPECT_EQ(nativeOf(w).Send(ev), c.wantHandled);
      // Rows that nobody handles expect 0, which proves that the 7 was overwritten there too.
      EXPECT_EQ(drag.Operation, c.wantOperation);
      EXPECT_EQ(content->kinds(), c.wantContent);
      // An accepted drag-over names the file list as its format, even in the row that offered no
      // formats and only set HasFiles.
      if (c.wantHandled && c.kind == platform::DataDragOver) {
        EXPECT_EQ(drag.Formats, (std::vector<transfer::Format>{std::string(transfer::kFileList)}));
      }
      // Paths of all firings are collected, so a drop reported twice shows up as a repeated path.
      std::vector<std::string> paths;
      for (const auto& d : dropped) {
        paths.insert(paths.end(), d.Paths.begin(), d.Paths.end());
        EXPECT_EQ(d.X, 10);
        EXPECT_EQ(d.Y, -3);
      }
      EXPECT_EQ(paths, c.wantDropped);
    });
  }
}

TEST_F(ContentConnection, ContentThatTakesTheEventDecides) {
  auto content = std::make_shared<FakeContent>();
  // Only key-down is taken, so Send must return true for it and false for the key-up that follows:
  // the content's own answer is passed on.
  content->takes = [](const platform::SurfaceEvent& ev) { return ev.Kind == platform::KeyDown; };
  RunAndQuit([&] {
    auto w = NewWindow({.Content = content});
    platform::SurfaceEvent key;
    key.Kind = platform::KeyDown;
    EXPECT_TRUE(nativeOf(w).Send(key));
    key.Kind = platform::KeyUp;
    EXPECT_FALSE(nativeOf(w).Send(key));
    // A page window has no content to give events to.
    auto page = NewWindow({});
    EXPECT_FALSE(page->relaySurfaceEvent(key));
  });
}

TEST_F(ContentConnection, CaptureEncodesTheFrameOrSaysWhyNot) {
  auto content = std::make_shared<FakeContent>();
  RunAndQuit([&] {
    auto w = NewWindow({.Content = content});
    base::Result<std::string> empty = w->CapturePage();
    ASSERT_FALSE(empty.Ok());
    EXPECT_EQ(empty.Err().Text(), "kivo: the window's content has no size");

    // Two pixels of four bytes each. The alpha of 128 in the second would expose an encoder that
    // multiplied the colors by it, as its 255 would come back smaller.
    content->frame = surface::CapturedFrame{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    base::Result<std::string> png = w->CapturePage();
    ASSERT_TRUE(png.Ok()) << png.Err().Text();
    // Comparing decoded pixels keeps the test independent of how the encoder compresses them.
    base::Result<base::Image> shown = base::png::Decode(
        {reinterpret_cast<const uint8_t*>(png->data()), png->size()});
    ASSERT_TRUE(shown.Ok()) << shown.Err().Text();
    EXPECT_EQ(shown->Width, 2);
    EXPECT_EQ(*shown->Pix, content->frame.Pixels);

    w->Close();
    // The content still has a frame to give, so the error must come from the closed window.
    base::Result<std::string> gone = w->CapturePage();
    ASSERT_FALSE(gone.Ok());
    EXPECT_EQ(gone.Err().Text(), "kivo: window has been destroyed");
  });
}

TEST_F(ContentConnection, ContextMenusConvertPlatformItemsAndReportChoices) {
  auto content = std::make_shared<FakeContent>();
  std::vector<int64_t> chosen;
  // Stands in for the user's choice. It answers with the framework's own number, which the
  // connection has to turn back into the content's 41 before calling the callback.
  headless->SetPopupResponder([](const platform::Menu& m) {
    EXPECT_TRUE(m.RightToLeft);
    return m.Items.at(0)->ID;  // the framework's number of the first item
  });
  RunAndQuit([&] {
    auto w = NewWindow({.Content = content});
    platform::Menu menu;
    menu.RightToLeft = true;
    auto item = std::make_shared<platform::MenuItem>();
    item->ID = 41;
    item->Label = "Copy link";
    item->Enabled = true;
    item->Visible = true;
    auto sub = std::make_shared<platform::MenuItem>();
    sub->ID = 42;
    sub->Type = platform::MenuItemSubmenu;
    sub->Label = "More";
    auto check = std::make_shared<platform::MenuItem>();
    check->ID = 43;
    check->Type = platform::MenuItemCheckbox;
    check->Checked = true;
    menu.Items = {item, sub, check};
    content->conn->PopupMenu(menu, 5.7, 6.2, [&](int64_t id) { chosen.push_back(id); });
  });
  EXPECT_EQ(chosen, (std::vector<int64_t>{41}));
  ASSERT_EQ(headless->Popups().size(), 1u);
  const platform::Menu& shown = headless->Popups()[0];
  ASSERT_EQ(shown.Items.size(), 3u);
  EXPECT_EQ(shown.Items[0]->Label, "Copy link");
  EXPECT_EQ(shown.Items[1]->Type, platform::MenuItemSubmenu);
  ASSERT_TRUE(shown.Items[1]->Submenu);  // an empty submenu, not none
  EXPECT_TRUE(shown.Items[1]->Submenu->Items.empty());
  // The framework's MenuItem stores Disabled where the platform's stores Enabled, so a flag left
  // false must survive the conversion without flipping.
  EXPECT_FALSE(shown.Items[1]->Enabled);
  EXPECT_FALSE(shown.Items[1]->Visible);
  EXPECT_EQ(shown.Items[2]->Type, platform::MenuItemCheckbox);
  EXPECT_TRUE(shown.Items[2]->Checked);
}

TEST_F(ContentConnection, ThemeLocaleAndTitleBarChangesReachTheContent) {
  auto content = std::make_shared<FakeContent>();
  int titleBars = 0;
  RunAndQuit([&] {
    auto w = NewWindow({.Content = content});
    // Unlike the callbacks filled by attaching, this one is set by the content and called by the
    // window.
    content->conn->TitleBarChanged = [&] { titleBars++; };
    headless->Handler()->ThemeChanged();
    Theme.SetSource("dark");
    nativeOf(w).ChangeTitleBar({30, 0, 0});
  });
  // One change reported by the platform and one from SetSource make two.
  EXPECT_EQ(content->themeChanges, 2);
  EXPECT_EQ(titleBars, 1);
  EXPECT_EQ(headless->ThemeSource(), "dark");
}

}  // namespace
}  // namespace kivo
