/*
 * Runs clipboard reads, open dialogs and data drags against the headless backend: the tests seed a
 * foreign clipboard, answer dialogs through a responder and end drags by hand. Results gathered by
 * callbacks and workers are checked after the loop has ended. Posted jobs run in order, so a drag
 * test posts its next step after a start to be sure that the surface has received the request.
 * Where a worker thread calls in, the main thread keeps stepping the backend, since the answer is
 * produced there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kivo/internal/scene/scene.h"
#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class ClipboardAndDialogs : public Framework {};

TEST_F(ClipboardAndDialogs, ReadsComeFromAnyThreadUntilTheApplicationFinished) {
  auto png = transfer::New(transfer::NewItem(transfer::Bytes("image/png", "PNGDATA"),
                                             transfer::Bytes("text/plain", "caption")));
  headless->HeadlessClipboardOf().SetForeign(png);
  std::optional<std::string> fromWorker;
  RunAndQuit([&] {
    std::atomic<bool> done{false};
    // Read hands its work to the main thread, which is busy in this function, so the loop below
    // has to step the backend until the worker is finished. done is set before Wake, so a step
    // that was waiting for events returns to a loop condition that already holds.
    std::thread worker([&] {
      base::Result<transfer::Data> d = Clipboard.Read(
          {"image/png", std::string(transfer::kFileList), std::string(transfer::kURIList)});
      if (d.Ok()) fromWorker = d->Read("image/png").ValueOr("");
      done = true;
      backend()->Wake();
    });
    while (!done) backend()->Step();
    worker.join();
  });
  EXPECT_EQ(fromWorker, "PNGDATA");

  // Made after the run has ended, both calls return the error instead of waiting for a loop.
  base::Result<transfer::Data> late = Clipboard.Read({"image/png"});
  ASSERT_FALSE(late.Ok());
  EXPECT_EQ(late.Err().Text(), "kivo: the event loop has stopped");
  EXPECT_EQ(Clipboard.Flush().Err().Text(), "kivo: the event loop has stopped");
}

TEST_F(ClipboardAndDialogs, OpenDialogsAskThePlatformAndWaitWithoutBlockingTheLoop) {
  // The answer follows the title, and its paths show whether a native parent arrived and which
  // filter came first. Titles other than dismiss and fail need at least one filter, because at(0)
  // throws on an empty list.
  headless->SetOpenDialogResponder([](const platform::OpenDialogOptions& o, platform::Window* parent) {
    if (o.Title == "dismiss") return platform::OpenDialogAnswer{};
    if (o.Title == "fail") return platform::OpenDialogAnswer{{}, base::Error("dialog broke")};
    return platform::OpenDialogAnswer{{parent ? "/with-parent" : "/alone", o.Filters.at(0).Name}, {}};
  });
  std::vector<std::string> picked, folder;
  std::optional<std::vector<std::string>> fromWorker;
  RunAndQuit([&] {
    auto w = NewWindow({});
    OpenDialogOptions o{.Parent = w, .Title = "Pick", .Filters = {{"Images", {"png"}}}, .Multiple = true};
    picked = *Dialog.Open(o);
    folder = *Dialog.Open({.Title = "Folder", .Filters = {{"any", {}}}, .Directory = true});
    EXPECT_TRUE(Dialog.Open({.Title = "dismiss"})->empty());
    EXPECT_EQ(Dialog.Open({.Title = "fail"}).Err().Text(), "dialog broke");
    std::atomic<bool> done{false};
    std::thread worker([&] {
      fromWorker = *Dialog.Open({.Title = "W", .Filters = {{"w", {}}}});
      done = true;
      backend()->Wake();
    });
    while (!done) backend()->Step();
    worker.join();
  });
  EXPECT_EQ(picked, (std::vector<std::string>{"/with-parent", "Images"}));
  EXPECT_EQ(folder, (std::vector<std::string>{"/alone", "any"}));
  EXPECT_EQ(*fromWorker, (std::vector<std::string>{"/alone", "w"}));
  const auto& asked = headless->OpenDialogs();
  // Pick, Folder, dismiss, fail and W, in the order in which they were opened.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_TRUE(asked[0].OpenFiles && !asked[0].OpenDirectories && asked[0].Multiple);
  EXPECT_TRUE(!asked[1].OpenFiles && asked[1].OpenDirectories);

  // No dialog is shown for this call: the loop refuses the job and Open returns without waiting.
  std::thread late([] {
    EXPECT_EQ(Dialog.Open({}).Err().Text(), "kivo: the event loop has stopped");
  });
  late.join();
}

class DataDrags : public Framework {
 protected:
  // Starts a drag of the content of a new window; the result of the start.
  base::Status start(const transfer::Data& data, transfer::DragOptions options = {},
                     std::any local = {}) {
    // One window serves all starts of a test, so a second start meets the state left by the first.
    // Passing content to the window is what gives it the conn used below.
    if (!window) window = NewWindow({.Content = content});
    return content->conn->StartDataDrag(data, std::move(local), options, 4, 5);
  }
  // The drag the platform surface was asked to run (after the posted start ran).
  std::optional<platform::DragRequest> running() {
    return nativeOf(window).HeadlessSurfaceOf()->Drag();
  }
  void finishOnPlatform(transfer::Operation op, bool canceled = false) {
    nativeOf(window).HeadlessSurfaceOf()->FinishDrag(op, canceled, std::nullopt);
  }

  std::shared_ptr<FakeContent> content = std::make_shared<FakeContent>();
  std::shared_ptr<Window> window;
};

TEST_F(DataDrags, RefusedStarts) {
  RunAndQuit([&] {
    auto reserved = transfer::New(transfer::NewItem(transfer::Bytes(transfer::kDragSession, "x")));
    EXPECT_EQ(start(reserved).Err().Text(), "kivo: a data drag needs non-reserved representations");
    EXPECT_EQ(start(transfer::Data()).Err().Text(), "kivo: a data drag needs non-reserved representations");
    // The value 4 contains no operation that a drag can offer, so nothing is left to allow.
    EXPECT_EQ(start(transfer::TextData("x"), {.Operations = 4}).Err().Text(),
              "kivo: no supported drag operation");
    ASSERT_TRUE(start(transfer::TextData("x")).Ok());
    // The first drag already holds the slot, although the job that passes it to the platform has
    // not run yet.
    EXPECT_EQ(start(transfer::TextData("y")).Err().Text(), "kivo: a native data drag is already active");
  });
}

TEST_F(DataDrags, ThePlatformGetsTheRequestAndDoneRunsOnceWithACheckedResult) {
  std::vector<transfer::Result> results;
  auto done = [&](const transfer::Result& r) { results.push_back(r); };
  auto image = std::make_shared<scene::Image>();
  image->W = 2;
  image->H = 1;
  // Two RGBA pixels; the request must carry them with red and blue exchanged, as 30, 20, 10, 255
  // and 3, 2, 1, 4.
  image->Pix = {10, 20, 30, 255, 1, 2, 3, 4};
  ASSERT_TRUE(RunApp([&] {
                ASSERT_TRUE(start(transfer::TextData("x"),
                                  {.Preview = image, .Hotspot = {1, 0}, .Done = done})
                                .Ok());
                // Posted after the start's own job, so the surface has the request when this runs.
                loop().post([&] {
                  std::optional<platform::DragRequest> r = running();
                  ASSERT_TRUE(r);
                  EXPECT_EQ(r->Operations, transfer::Copy);  // 0 allows copy only
                  EXPECT_EQ(r->Session.size(), 26u);
                  EXPECT_EQ(r->Preview, std::string("\x1e\x14\x0a\xff\x03\x02\x01\x04", 8));
                  EXPECT_EQ(r->HotX, 1);
                  EXPECT_EQ(r->X, 4);
                  // A destination claiming a move of a copy-only drag.
                  finishOnPlatform(transfer::Move);
                  finishOnPlatform(transfer::Copy);  // once only

                  // Possible at once, because finishing the first drag freed the slot.
                  ASSERT_TRUE(start(transfer::TextData("x"), {.Done = done}).Ok());
                  loop().post([&] {
                    finishOnPlatform(0);  // nothing performed, no error: canceled
                    ASSERT_TRUE(start(transfer::TextData("x"),
                                      {.Operations = transfer::Copy | transfer::Move, .Done = done})
                                    .Ok());
                    loop().post([&] {
                      finishOnPlatform(transfer::Move);
                      App.Quit();
                    });
                  });
                });
              }).Ok());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Operation, 0);
  EXPECT_FALSE(results[0].Canceled);
  ASSERT_TRUE(results[0].Err);
  EXPECT_EQ(results[0].Err->Text(), "kivo: destination returned a disallowed drag operation");
  EXPECT_TRUE(results[1].Canceled);
  EXPECT_FALSE(results[1].Err);
  EXPECT_EQ(results[2].Operation, transfer::Move);
  EXPECT_FALSE(results[2].Canceled);
}

TEST_F(DataDrags, DropsOfTheProgramsOwnDragCarryItsPayload) {
  std::vector<transfer::Result> results;
  RunAndQuit([&] {
    auto data = transfer::TextData("own");
    ASSERT_TRUE(start(data, {.Done = [&](const transfer::Result& r) { results.push_back(r); }},
                      std::string("local value"))
                    .Ok());
    loop().post([&] {
      std::string token = running()->Session;
      // The program's own token resolves to its payload; a foreign session and an empty one must
      // not.
      struct Case {
        std::string session;
        bool resolved;
      } cases[] = {{token, true}, {"someone else's", false}, {"", false}};
      for (const Case& c : cases) {
        platform::DataDragEvent drag;
        drag.Session = c.session;
        drag.Resolved = true;  // a resolution of an earlier event is cleared first
        drag.Data = transfer::TextData("stale");
        platform::SurfaceEvent ev;
        ev.Kind = platform::DataDragOver;
        ev.Drag = &drag;
        nativeOf(window).Send(ev);
        EXPECT_EQ(drag.Resolved, c.resolved);
        EXPECT_EQ(drag.Local.has_value(), c.resolved);
        if (c.resolved) {
          EXPECT_EQ(std::any_cast<std::string>(drag.Local), "local value");
          EXPECT_EQ(drag.Data.Read("text/plain").ValueOr(""), "own");
          EXPECT_EQ(drag.Offer.Formats, (std::vector<transfer::Format>{"text/plain"}));
        } else {
          // The stale data must go even though nothing replaces it.
          EXPECT_TRUE(drag.Data.Formats().empty());
        }
      }
      // Closing the window cancels its drag.
      window->Close();
    });
  });
  // Done has run exactly once, from the cancellation, as no step here finished the drag on the
  // platform.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Canceled);
}

TEST_F(DataDrags, APreviewBeyond4096PixelsIsAProgrammingError) {
  // The threadsafe style runs the test again in a fresh child process instead of continuing in a
  // plain fork, which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto image = std::make_shared<scene::Image>();
  image->W = 5000;
  image->H = 10;
  // A width of 5000 fails the check before a pixel is read, so the image needs no Pix. The program
  // ends in the child, and the test process carries on.
  EXPECT_DEATH(RunAndQuit([&] { (void)start(transfer::TextData("x"), {.Preview = image}); }),
               "kivo: drag preview size must be 1..4096 pixels");
}

}  // namespace
}  // namespace kivo
