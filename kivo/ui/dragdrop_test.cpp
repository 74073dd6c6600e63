// Drag and drop through the headless tester: value drags inside the window, list rows dragged
// to reorder, native data drags, and data and file drops from outside.
#include <gtest/gtest.h>

#include "kivo/internal/platform/surface.h"
#include "kivo/ui/api.h"
#include "kivo/ui/dragdrop.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// A source box (0, 0, 100, 40) with a value, and a target box (0, 100, 100, 40) that takes
// strings; what was dropped and where.
struct dragWindow {
  // The fields used by the build callback stand before t: members are initialised in declaration
  // order, so they are ready before the Tester can run it.
  std::any value = std::string("card");
  std::string got;
  int drops = 0;
  bool targetAccepts = true;
  Tester t;
  dragWindow()
      : t(
            [this](const Context& c) {
              Element src = Box(c).Size(100, 40).Label("source");
              // The value is read again in each build, so a test can change it and settle.
              dragSource(src.resolve(), value);
              // Fills y 40 to 100, a stretch with no drop target between the source and the
              // target.
              Box(c).Height(60);
              Element outer = Box(c).Size(200, 40).Label("outer");
              outer.Children([&] {
                Element inner = Box(c).Size(100, 40).Label("target");
                // Reads targetAccepts when asked, so a test can make the inner target refuse
                // without changing the layout.
                dropValue(inner.resolve(), [this](const std::any&) { return targetAccepts; });
                std::any v;
                if (droppedValue(inner.resolve(), &v, nullptr, nullptr)) {
                  got = std::any_cast<std::string>(v);
                  drops++;
                }
              });
              // The outer box contains the target and takes strings as well, so it gets what the
              // inner one refuses. The prefix added to got below tells the two apart.
              dropValue(outer.resolve(), [](const std::any& v) { return v.type() == typeid(std::string); });
              std::any v;
              if (droppedValue(outer.resolve(), &v, nullptr, nullptr)) got = "outer:" + std::any_cast<std::string>(v);
            },
            300, 300) {}
};

// Gives 0 for an unknown label, which is also the id for no drop target; a misspelt label would
// therefore match an empty over.
uint64_t idOf(Tester& t, const std::string& label) {
  for (const labelRec& l : t.rt().labels)
    if (l.text == label) return l.id;
  return 0;
}

TEST(ValueDrag, StartsAtFourPixels) {
  struct {
    float dx, dy;
    // The threshold is a distance, not a limit per axis: 3.9 squared is 15.21, below 16, while 2.9
    // on both axes gives 16.82 and starts. Exactly 4 pixels starts too.
    bool starts;
  } cases[] = {{3.9f, 0, false}, {0, 3.9f, false}, {4, 0, true}, {0, -4, true}, {2.9f, 2.9f, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.dx << "," << tc.dy);
    dragWindow w;
    w.t.Press(50, 20);
    w.t.Move(50 + tc.dx, 20 + tc.dy);
    EXPECT_EQ(w.t.rt().drag.has_value(), tc.starts);
    // The press itself stays live on both sides of the threshold.
    EXPECT_EQ(w.t.rt().pressed != nullptr, true);
  }
}

TEST(ValueDrag, DropsOnTheInnermostAcceptingTarget) {
  for (bool innerAccepts : {true, false}) {
    dragWindow w;
    w.targetAccepts = innerAccepts;
    w.t.Press(50, 20);
    // 40 pixels from the press, so the drag starts here, over the spacer and outside both targets.
    w.t.Move(50, 60);
    w.t.Move(50, 120);
    // Both boxes lie under (50, 120); the inner one wins unless it refuses.
    EXPECT_EQ(w.t.rt().drag->over, idOf(w.t, innerAccepts ? "target" : "outer"));
    w.t.Release(50, 120);
    EXPECT_FALSE(w.t.rt().drag.has_value());
    EXPECT_EQ(w.got, innerAccepts ? "card" : "outer:card");
    EXPECT_EQ(w.t.rt().pressed, nullptr);
  }
}

TEST(ValueDrag, EscapeCancelsAndTheReleaseDropsNothing) {
  dragWindow w;
  w.t.Press(50, 20);
  w.t.Move(50, 120);
  ASSERT_TRUE(w.t.rt().drag.has_value());
  EXPECT_TRUE(w.t.Key(0, KeyEscape));
  // The drag is still there after Escape, only marked, and goes away with the release.
  EXPECT_TRUE(w.t.rt().drag->canceled);
  EXPECT_EQ(w.t.rt().drag->over, 0u);
  EXPECT_FALSE(w.t.Key(0, KeyEscape));  // once
  // A move over the accepting target after the cancel must not choose it again.
  w.t.Move(50, 125);
  EXPECT_EQ(w.t.rt().drag->over, 0u);
  w.t.Release(50, 125);
  EXPECT_EQ(w.drops, 0);
  EXPECT_EQ(w.got, "");
}

TEST(ValueDrag, EmptyValueWithoutDataSourceStartsNothing) {
  dragWindow w;
  w.value = std::any();
  // The new value reaches the element's state through a build, so the window is settled before the
  // press.
  w.t.settle();
  w.t.Press(50, 20);
  w.t.Move(50, 80);
  EXPECT_FALSE(w.t.rt().drag.has_value());
}

TEST(ValueDrag, APressOnAButtonInsideACardMovesToTheCard) {
  int clicks = 0;
  bool dragging = false;
  Tester t(
      [&](const Context& c) {
        Element card = Box(c).Size(200, 60).Label("card");
        dragSource(card.resolve(), std::string("card"));
        card.Children([&] {
          if (ButtonBase(c).Size(50, 20).Label("button").Clicked()) clicks++;
        });
        // Asked during the build, so the flag shows what the card saw in its latest pass.
        dragging = card.resolve()->Dragging();
      },
      300, 300);
  t.Press(10, 10);
  // 2 pixels: the press still belongs to the button.
  t.Move(12, 10);
  EXPECT_FALSE(t.rt().drag.has_value());
  // 4 pixels from the press: the card takes the press over and its drag starts in the same move,
  // with no further event needed.
  t.Move(14, 10);
  ASSERT_TRUE(t.rt().drag.has_value());
  EXPECT_TRUE(dragging);
  // The front of the hover chain is the innermost element under the pointer, here the button,
  // which has lost its pressed state.
  EXPECT_FALSE(t.rt().stateOf(t.rt().hover.front())->pressed);
  // Released over the button where it was pressed, which would be a click had the press not moved
  // to the card.
  t.Move(10, 10);
  t.Release(10, 10);
  EXPECT_EQ(clicks, 0);
}

TEST(ValueDrag, ScrollsTheBoxUnderThePointerNearItsEdges) {
  ScrollState* unused = nullptr;
  (void)unused;
  Tester t(
      [&](const Context& c) {
        Element src = Box(c).Size(100, 20).Label("source");
        dragSource(src.resolve(), std::string("x"));
        Scroll(c).Size(200, 200).Label("scroller").Children([&] { Box(c).Height(1000); });
      },
      300, 300);
  state* sc = nullptr;
  // The test needs the state itself to set and read the offset; the scroll box is the one element
  // here with the vertical scroll flag.
  for (auto& [id, st] : t.rt().states)
    if ((st->flags & flagScrollY) != 0) sc = st.get();
  ASSERT_NE(sc, nullptr);
  sc->scrollY = 30;
  t.Press(50, 10);
  t.Move(50, 28 + 8);  // 8 pixels below the scroller's top (y 20)
  t.Frame();
  // Each frame scrolls by (32 - 8) / 2 = 12 until the top.
  std::vector<double> seen;
  // From 30 the steps of 12 lead through 18 and 6, and the last one stops at 0 instead of going to
  // -6. The move and the frame above may already have used some of them, so the end of the
  // sequence is what is checked.
  for (int i = 0; i < 3; i++) {
    t.Frame();
    seen.push_back(sc->scrollY);
  }
  EXPECT_EQ(seen.back(), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0.0) >= 1, true);
  t.Release(50, 36);
}

// A list of five rows, 20 pixels each, that reorders through its Reorder callback.
struct listWindow {
  ListState list;
  std::vector<std::string> rows{"a", "b", "c", "d", "e"};
  float shiftY = 0;  // a translation of the list
  Tester t;
  // A selection held by key, here the row's text, so it doesn't depend on row positions.
  struct keys : Selector {
    std::set<std::string> on;
    bool clear() override { on.clear(); return true; }
    bool has(const anyKey& k) const override { return on.count(std::get<std::string>(k.v)) != 0; }
    bool set(const anyKey& k, bool v) override {
      if (v) on.insert(std::get<std::string>(k.v)); else on.erase(std::get<std::string>(k.v));
      return true;
    }
    int64_t size() const override { return static_cast<int64_t>(on.size()); }
  } sel;
  std::vector<int64_t> lastCarried;
  // Stays -1 until Reorder is called, which lets a test prove that no drop took place.
  int64_t lastIndex = -1;

  listWindow()
      : t(
            [this](const Context& c) {
              node* box = Box(c).Size(200, 100).Translate(0, shiftY).resolve();
              buildList(c.resolve(), box, box, &list, static_cast<int64_t>(rows.size()), [&](int64_t i) {
                Text(c, rows[static_cast<size_t>(i)]).Height(20);
              });
            },
            300, 300) {
    // The row text doubles as the key, so the texts must differ from one another.
    list.Key = [this](int64_t i) { return anyKey(rows[static_cast<size_t>(i)]); };
    list.Selection = &sel;
    // Only records the call and leaves rows as they are, so indices in later steps still refer to
    // the first order.
    list.Reorder = [this](const std::vector<int64_t>& carried, int64_t index) {
      lastCarried = carried;
      lastIndex = index;
    };
    // The callbacks are set after t was constructed, and listFrame::reorder does nothing without
    // Reorder, so the rows become draggable in this pass.
    t.settle();
  }
};

TEST(ValueDrag, ListRowsReorderAndShowTheirCount) {
  listWindow w;
  // The pill is drawn in the accent colour (blue) at the picture's 0.75 opacity.
  auto pillPixels = [&] {
    // Scans one pixel row across the badge. With the pointer at (150, 90) paintDrag starts the
    // pill at x 160 and ends it at y 90 - 14 + 4 = 80, so row 79 lies just inside.
    RGBAImage img = w.t.Image();
    int n = 0;
    for (int x = 160; x < 200; x++) {
      size_t i = (static_cast<size_t>(90 - 11) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
      // Counts pixels clearly bluer than red, which leaves out white, grey and black.
      if (img.Pix[i + 2] > img.Pix[i] + 60) n++;
    }
    return n;
  };
  w.t.Press(20, 10);
  w.t.Move(20, 30);
  w.t.Move(150, 90);
  ASSERT_TRUE(w.t.rt().drag.has_value());
  EXPECT_EQ(dragCountOf(w.t.rt().drag->value), 1);
  EXPECT_EQ(pillPixels(), 0);  // one row: no badge
  // Row 3 spans 60 to 80, so 75 is past its middle and the row goes before index 4.
  w.t.Move(20, 75);
  w.t.Release(20, 75);
  EXPECT_EQ(w.lastCarried, (std::vector<int64_t>{0}));
  EXPECT_EQ(w.lastIndex, 4);

  // Three selected rows travel together, with a badge counting them.
  w.sel.on = {"b", "c", "e"};
  w.t.Press(20, 30);
  w.t.Move(20, 50);
  w.t.Move(150, 90);
  ASSERT_TRUE(w.t.rt().drag.has_value());
  EXPECT_EQ(dragCountOf(w.t.rt().drag->value), 3);
  EXPECT_GT(pillPixels(), 5);
  // Above the middle of row 0, so the rows go to the very front.
  w.t.Release(150, 5);
  EXPECT_EQ(w.lastCarried, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(w.lastIndex, 0);
}

TEST(ValueDrag, ListsMarkWhereTheRowsWouldGoInTheirOwnCoordinates) {
  listWindow w;
  Color accent = w.t.rt().c.theme.Accent;
  // Samples x 100 and wants the exact accent colour. The rows are grabbed at x 20 and held at 150,
  // so the picture starts at 130 and doesn't cover that column.
  auto marked = [&](int y) {
    RGBAImage img = w.t.Image();
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + 100) * 4;
    return Color{img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]} == accent;
  };
  EXPECT_FALSE(marked(60));
  // Row 0 held below the middle of row 2: the mark sits on the top edge of row 3.
  w.t.Press(20, 10);
  w.t.Move(20, 30);
  // 50 is the middle of row 2, which spans 40 to 60, and counts as past it. The bar for index 3 is
  // centred on y 60 and covers 59 to 61.
  w.t.Move(150, 50);
  EXPECT_TRUE(marked(60));
  EXPECT_FALSE(marked(40));
  // Held past the last row's middle: the mark sits under the last row.
  w.t.Move(150, 95);
  // The bar is centred on the list's bottom edge at 100, so 99 is its upper half.
  EXPECT_TRUE(marked(99));
  EXPECT_FALSE(marked(60));
  // The mark is drawn for a live drag over the list, so cancelling removes it while the button is
  // still held.
  w.t.Key(0, KeyEscape);
  EXPECT_FALSE(marked(99));
  w.t.Release(150, 95);
  EXPECT_EQ(w.lastIndex, -1);

  // A list moved down by 20 pixels: the pointer at 70 is over the middle of row 2 as drawn,
  // so the rows go before row 3.
  w.shiftY = 20;
  w.t.settle();
  // Row 0 is now drawn from 20 to 40, so this press takes it and not row 1.
  w.t.Press(20, 30);
  w.t.Move(20, 50);
  w.t.Move(150, 70);
  // 70 in the window is 50 in the list, which gives index 3; its mark at 60 in the list is drawn
  // at 80.
  EXPECT_TRUE(marked(80));
  w.t.Release(150, 70);
  EXPECT_EQ(w.lastCarried, (std::vector<int64_t>{0}));
  EXPECT_EQ(w.lastIndex, 3);
}

// A window with a native drag source at (0, 0, 100, 40).
TEST(DataDrag, StartsANativeDragWithAPreviewAndReportsAFailedStart) {
  std::vector<std::string> log;
  auto src = std::make_shared<dataSource>();
  src->data = [] { return transfer::TextData("hello"); };
  // Done is told about every outcome tried here: an error for a failed start, else whether the
  // drag was cancelled or completed.
  src->options.Done = [&](const transfer::Result& r) {
    log.push_back(r.Err ? "failed: " + r.Err->Text() : r.Canceled ? "cancelled" : "done");
  };
  Tester t(
      [&](const Context& c) {
        Element e = Box(c).Size(100, 40).Background(Color{255, 0, 0, 255});
        dragData(e.resolve(), src);
      },
      300, 300);
  t.Press(30, 10);
  t.Move(30, 20);
  ASSERT_TRUE(t.host().dragOptions.has_value());
  EXPECT_TRUE(t.rt().drag->native);
  ASSERT_NE(t.host().dragOptions->Preview, nullptr);
  // The preview has the size of the element, not of the window.
  EXPECT_EQ(t.host().dragOptions->Preview->W, 100);
  EXPECT_EQ(t.host().dragOptions->Preview->H, 40);
  // The hotspot is the press point, not (30, 20), where the threshold was crossed.
  EXPECT_EQ(t.host().dragOptions->Hotspot, (scene::IPoint{30, 10}));
  EXPECT_EQ(t.host().dragOptions->Preview->Pix[0], 255);  // red first: RGBA
  EXPECT_EQ(t.host().dragData->Read("text/plain").Value(), "hello");
  t.Release(30, 20);
  EXPECT_TRUE(t.rt().drag.has_value());  // the platform ends it
  // The end reported by the host clears the drag and calls Done, which the release did not do.
  t.host().finishDataDrag(transfer::Copy, false, {});
  EXPECT_FALSE(t.rt().drag.has_value());
  EXPECT_EQ(log, (std::vector<std::string>{"done"}));

  // Makes the host refuse the next drag.
  t.host().dragErr = base::Error("no drag today");
  t.Press(30, 10);
  t.Move(30, 20);
  // A failed start leaves neither a drag nor a press behind, so the rest of the gesture does
  // nothing, and the error arrives through Done.
  EXPECT_FALSE(t.rt().drag.has_value());
  EXPECT_EQ(t.rt().pressed, nullptr);
  EXPECT_EQ(log.back(), "failed: no drag today");
}

TEST(DataDrag, PreviewsAreCappedAndTheHotspotClamped) {
  Tester t([&](const Context& c) { Box(c).Size(700, 300).Label("big"); }, 800, 400);
  state* st = nullptr;
  for (auto& [id, s] : t.rt().states)
    if (s->w == 700) st = s.get();
  ASSERT_NE(st, nullptr);
  // The press point is written straight into the state, so the preview can be tested without
  // starting a drag.
  st->pressX = 650;
  st->pressY = 100;
  dragPreview p = t.rt().dataPreview(st);
  ASSERT_NE(p.image, nullptr);
  EXPECT_EQ(p.image->W, 512);
  // The width is cut to 512 while the height stays 300, so the picture is cropped and not scaled;
  // scaling would have given about 219.
  EXPECT_EQ(p.image->H, 300);
  // 650 lies outside the cropped picture and is moved to its last column, 511.
  EXPECT_EQ(p.hotX, 511);
  EXPECT_EQ(p.hotY, 100);
}

// ---- Drops from outside ----

// An outer target taking text around an inner one taking PNG pictures.
struct dropWindow {
  // 0 stands for a target that names no operation, which is then treated as copy.
  transfer::Operation outerOps = 0, innerOps = transfer::Copy;
  std::vector<transfer::Format> outerFormats{"text/plain"};
  std::string got;
  Tester t;
  dropWindow()
      : t(
            [this](const Context& c) {
              Element outer = Box(c).Size(200, 100);
              outer.Children([&] {
                auto [d, op, ok] = Box(c).Size(100, 50).DropData({"image/png"}, innerOps);
                if (ok) got = "inner";
              });
              auto [d, op, ok] = outer.DropData(outerFormats, outerOps);
              if (ok) got = "outer " + d.Read("text/plain").Value() + " op " + std::to_string(op);
            },
            300, 300) {}
  bool send(uint8_t kind, platform::DataDragEvent& ev, float x, float y) {
    surfaceEvent e;
    e.Kind = kind;
    e.X = x;
    e.Y = y;
    // The event carries a pointer, so the operation and formats chosen by the window can be read
    // from ev afterwards.
    e.Drag = &ev;
    return t.Send(e);
  }
};

platform::DataDragEvent offer(std::vector<transfer::Format> formats, transfer::Operation ops,
                              transfer::Operation suggested) {
  platform::DataDragEvent ev;
  ev.Offer.Formats = std::move(formats);
  ev.Offer.Operations = ops;
  ev.Offer.Suggested = suggested;
  // The data is text whatever formats are offered; the formats alone decide the match.
  ev.Data = transfer::TextData("hi");
  return ev;
}

TEST(DataDrop, TargetsTakeOfferedFormatsAndNegotiateTheOperation) {
  using transfer::Copy;
  using transfer::Move;
  struct {
    const char* name;
    std::vector<transfer::Format> outerFormats;
    transfer::Operation outerOps;
    transfer::Operation offerOps, suggested;
    // The expected answer, and the operation left in the event, 0 after a refusal.
    bool accepted;
    transfer::Operation op;
  } cases[] = {
      {"text passes the picture target to the text one", {"text/plain"}, 0, Copy | Move, Copy, true, Copy},
      {"no operation named means copy", {"text/plain"}, 0, Move, Move, false, 0},
      {"the suggestion wins when allowed", {"text/plain"}, Copy | Move, Copy | Move, Move, true, Move},
      {"the session format alone matches nothing", {"application/x-kivo-drag-session"}, Copy, Copy, Copy, false, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    dropWindow w;
    w.outerFormats = tc.outerFormats;
    w.outerOps = tc.outerOps;
    w.t.settle();
    // The session format is offered in every case, so the last one shows that it is ignored even
    // when the target names it.
    auto ev = offer({"text/plain", "application/x-kivo-drag-session"}, tc.offerOps, tc.suggested);
    // (20, 20) lies in both boxes. The inner one takes only PNG and is passed over for the outer
    // one.
    EXPECT_EQ(w.send(evDataDragOver, ev, 20, 20), tc.accepted);
    EXPECT_EQ(ev.Operation, tc.op);
    EXPECT_EQ(ev.Formats.empty(), !tc.accepted);
    EXPECT_EQ(w.send(evDataDrop, ev, 20, 20), tc.accepted);
    EXPECT_EQ(w.got, tc.accepted ? "outer hi op " + std::to_string(tc.op) : "");
    // The incoming drag is forgotten after the drop, accepted or not.
    EXPECT_EQ(w.t.rt().incoming, nullptr);
  }
}

TEST(DataDrop, InProcessValuesGoToValueTargetsAsCopies) {
  std::string got;
  Tester t(
      [&](const Context& c) {
        Element e = Box(c).Size(100, 100);
        dropValue(e.resolve(), [](const std::any& v) { return v.type() == typeid(int); });
        std::any v;
        if (droppedValue(e.resolve(), &v, nullptr, nullptr)) got = std::to_string(std::any_cast<int>(v));
      },
      200, 200);
  auto ev = offer({"text/plain"}, transfer::Copy | transfer::Move, transfer::Move);
  // The value handed over within the process; the target accepts it by its type, without regard to
  // the offered formats.
  ev.Local = 7;
  surfaceEvent e;
  e.Kind = evDataDrop;
  e.X = e.Y = 10;
  e.Drag = &ev;
  // A drop with no drag-over event before it is still delivered.
  EXPECT_TRUE(t.Send(e));
  // Move is allowed and suggested, yet a value target reports copy.
  EXPECT_EQ(ev.Operation, transfer::Copy);
  EXPECT_EQ(got, "7");
}

TEST(DataDrop, RegisteredFormatsFollowTheVisibleTargets) {
  bool withTarget = false;
  Tester t(
      [&](const Context& c) {
        if (withTarget) Box(c).Size(10, 10).DropData({"text/plain", "image/png"}, 0);
      },
      100, 100);
  // These are registered even when no element takes data.
  std::vector<transfer::Format> base{"application/x-kivo-drag-session", "application/x-kivo-file-list",
                                     "text/uri-list"};
  EXPECT_EQ(t.host().dropFormats, base);
  int sets = t.host().dropFormatSets;
  t.Frame();
  t.Frame();
  // Frames that leave the targets unchanged must not register the formats with the host again.
  EXPECT_EQ(t.host().dropFormatSets, sets);
  withTarget = true;
  t.settle();
  // The target's formats are merged with the base ones into one sorted list.
  const std::vector<transfer::Format> both{"application/x-kivo-drag-session", "application/x-kivo-file-list",
                                           "image/png", "text/plain", "text/uri-list"};
  EXPECT_EQ(t.host().dropFormats, both);
  // Gone, and its element forgotten, then back: the formats follow every time.
  for (int round = 0; round < 2; round++) {
    withTarget = false;
    for (int i = 0; i < 4; i++) {
      t.rt().requestFrame();
      t.settle();
    }
    EXPECT_EQ(t.host().dropFormats, base);
    withTarget = true;
    t.rt().requestFrame();
    t.settle();
    EXPECT_EQ(t.host().dropFormats, both);
  }
}

TEST(FileDrop, FilesGoToTheTargetUnderThePointer) {
  std::vector<std::string> got;
  int passes = 0;
  Tester t(
      [&](const Context& c) {
        // Pushes the target down to y 50 to 100, so y 10 misses it and y 60 hits it.
        Box(c).Height(50);
        auto files = Box(c).Size(100, 50).DroppedFiles();
        if (!files.empty()) {
          got = files;
          passes++;
        }
      },
      200, 200);
  surfaceEvent over;
  over.Kind = evFileDragOver;
  over.X = 10;
  over.Y = 10;
  EXPECT_FALSE(t.Send(over));
  over.Y = 60;
  EXPECT_TRUE(t.Send(over));
  EXPECT_NE(t.rt().dropOver, 0u);
  EXPECT_FALSE(t.rt().fileDrop({"C:\\a.txt"}, 10, 10));  // outside every target
  // The drop that missed also clears the target left by the last drag-over.
  EXPECT_EQ(t.rt().dropOver, 0u);
  EXPECT_TRUE(t.rt().fileDrop({"C:\\a.txt", "C:\\b.txt"}, 10, 60));
  // A second drop before the next build adds to the first instead of replacing it.
  EXPECT_TRUE(t.rt().fileDrop({"C:\\c.txt", "C:\\d.txt"}, 10, 60));
  // An empty list is refused even over the target.
  EXPECT_FALSE(t.rt().fileDrop({}, 10, 60));
  t.settle();
  EXPECT_EQ(got.size(), 4u);
  // All four files arrive together, and in one pass only; later builds see none.
  EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace kivo::ui
