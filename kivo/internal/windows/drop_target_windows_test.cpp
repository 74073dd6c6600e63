#include "kivo/internal/windows/drop_target_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

// A surface stand-in: a hidden window whose client area starts at screen (100, 50), and a
// handler that records every event and answers as the test says.
class Host : public DropHost {
 public:
  Host() {
    hwnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  }
  ~Host() override { DestroyWindow(hwnd); }
  HWND DropWindow() override { return hwnd; }
  bool SendDropEvent(const platform::SurfaceEvent& e) override {
    std::string line = std::to_string(e.Kind);
    if (e.Kind != platform::DataDragLeave) {
      line += " " + std::to_string(static_cast<int>(e.X)) + "," + std::to_string(static_cast<int>(e.Y));
    }
    for (const std::string& f : e.Files) line += " " + f;
    log.push_back(line);
    if (e.Kind == platform::DataDrop) dropped = e.Drag->Data;
    return answer ? answer(e) : false;
  }
  DropPage* PageAt(POINTL screen, POINT* pagePoint) override {
    if (!page || screen.x < 300) return nullptr;
    *pagePoint = {screen.x - 300, screen.y - 50};
    return page;
  }

  HWND hwnd = nullptr;
  std::vector<std::string> log;
  std::function<bool(const platform::SurfaceEvent&)> answer;
  transfer::Data dropped;
  DropPage* page = nullptr;
};

class Page : public DropPage {
 public:
  explicit Page(std::vector<std::string>* log) : log_(log) {}
  bool Closed() override { return false; }
  void DragEnter(IDataObject*, DWORD, POINT p, DWORD* effect) override {
    log_->push_back("page enter " + std::to_string(p.x) + "," + std::to_string(p.y));
    *effect = DROPEFFECT_COPY;
  }
  void DragOver(DWORD, POINT, DWORD* effect) override {
    log_->push_back("page over");
    *effect = DROPEFFECT_COPY;
  }
  void DragLeave() override { log_->push_back("page leave"); }
  void Drop(IDataObject*, DWORD, POINT, DWORD* effect) override {
    log_->push_back("page drop");
    *effect = DROPEFFECT_COPY;
  }

 private:
  std::vector<std::string>* log_;
};

// Accepts data drags with `op`, wanting `formats` at the drop.
std::function<bool(const platform::SurfaceEvent&)> Accept(transfer::Operation op,
                                                          std::vector<transfer::Format> formats) {
  return [op, formats](const platform::SurfaceEvent& e) {
    if (e.Kind != platform::DataDragOver && e.Kind != platform::DataDrop) return false;
    e.Drag->Operation = op;
    e.Drag->Formats = formats;
    return true;
  };
}

class DropTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initDropTarget();
    target = new DropTarget(&host, nullptr);
  }
  void TearDown() override { target->Release(); }

  Host host;
  DropTarget* target = nullptr;
};

TEST_F(DropTargetTest, DataDragOverAndDrop) {
  const transfer::Data data = transfer::New(transfer::NewItem(
      transfer::Bytes("text/plain", "héllo"), transfer::Bytes("text/html", "<i>x</i>"),
      transfer::Bytes("application/x-own", "raw")));
  DataObject* source = newTransferData(data, "", false);
  host.answer = Accept(transfer::Copy, {"text/plain", "text/html", "application/x-own"});
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->DragEnter(source, MK_CONTROL, {110, 70}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->DragOver(0, {120, 80}, &effect), S_OK);
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(target->Drop(source, 0, {130, 90}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_THAT(host.log, ElementsAre("21 10,20", "21 20,30", "21 30,40", "23 30,40"));
  // Text through CF_UNICODETEXT, HTML cut out of CF_HTML, other formats as they are.
  EXPECT_EQ(host.dropped.Read("text/plain").ValueOr("?"), "héllo");
  EXPECT_EQ(host.dropped.Read("text/html").ValueOr("?"), "<i>x</i>");
  EXPECT_EQ(host.dropped.Read("application/x-own").ValueOr("?"), "raw");

  // A drop whose handler wants what the source never offered is abandoned.
  host.log.clear();
  host.answer = Accept(transfer::Copy, {"text/plain", "image/png"});
  effect = DROPEFFECT_COPY;
  ASSERT_EQ(target->Drop(source, 0, {110, 70}, &effect), S_OK);  // without DragEnter
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_THAT(host.log, ElementsAre("21 10,20"));

  // An unhandled drag shows no effect and its leave is reported.
  host.log.clear();
  host.answer = nullptr;
  effect = DROPEFFECT_COPY;
  target->DragEnter(source, 0, {110, 70}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  target->DragLeave();
  EXPECT_THAT(host.log, ElementsAre("21 10,20", "22"));
  source->Release();
}

TEST_F(DropTargetTest, OwnDragIsNotReadAndBadHTMLAbandons) {
  int reads = 0;
  const transfer::Data data = transfer::New(transfer::NewItem(transfer::Lazy(
      "text/plain", [&]() -> base::Result<std::string> {
        reads++;
        return std::string("x");
      })));
  DataObject* source = newTransferData(data, "token", false);
  host.answer = [&](const platform::SurfaceEvent& e) {
    if (e.Kind != platform::DataDragOver && e.Kind != platform::DataDrop) return false;
    EXPECT_EQ(e.Drag->Session, "token");
    e.Drag->Data = data;  // the framework resolves its own drag
    e.Drag->Operation = transfer::Move;
    return true;
  };
  DWORD effect = DROPEFFECT_MOVE;
  target->DragEnter(source, 0, {110, 70}, &effect);
  target->Drop(source, 0, {110, 70}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
  EXPECT_EQ(reads, 0);
  source->Release();

  DataObject* bad = newTransferData(transfer::TextData("t"), "", false);
  FORMATETC f{};
  f.cfFormat = htmlFormatID();
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM m{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = dataGlobal("StartFragment:10\r\nEndFragment:5\r\n");
  ASSERT_EQ(bad->SetData(&f, &m, TRUE), S_OK);
  host.log.clear();
  host.answer = Accept(transfer::Copy, {"text/html"});
  effect = DROPEFFECT_COPY;
  target->DragEnter(bad, 0, {110, 70}, &effect);
  target->Drop(bad, 0, {110, 70}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_THAT(host.log, ElementsAre("21 10,20", "21 10,20"));
  bad->Release();
}

TEST_F(DropTargetTest, LinkOnlyFileSources) {
  base::Result<transfer::Data> files = transfer::FileData({"C:\\x\\a.txt", "C:\\b.txt"});
  ASSERT_TRUE(files.Ok());
  DataObject* source = newTransferData(*files, "", false);
  host.answer = [](const platform::SurfaceEvent& e) {
    return e.Kind == platform::FileDragOver || e.Kind == platform::FileDrop;
  };
  DWORD effect = DROPEFFECT_LINK;
  target->DragEnter(source, 0, {110, 70}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  target->Drop(source, 0, {111, 71}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_THAT(host.log, ElementsAre("21 10,20", "15 10,20", "21 11,21", "15 11,21",
                                    "17 11,21 C:\\x\\a.txt C:\\b.txt"));

  // A source that allows copying gets data-drag events only, with the paths at the drop.
  host.log.clear();
  host.answer = Accept(transfer::Copy, {"application/x-kivo-file-list"});
  effect = DROPEFFECT_COPY | DROPEFFECT_LINK;
  target->DragEnter(source, 0, {110, 70}, &effect);
  target->Drop(source, 0, {110, 70}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_THAT(host.log,
              ElementsAre("21 10,20", "21 10,20", "23 10,20 C:\\x\\a.txt C:\\b.txt"));
  EXPECT_EQ(host.dropped.Files().ValueOr({}),
            (std::vector<std::string>{"C:\\x\\a.txt", "C:\\b.txt"}));
  source->Release();
}

TEST_F(DropTargetTest, DragCrossingAnEmbeddedPage) {
  Page page(&host.log);
  host.page = &page;
  host.answer = Accept(transfer::Copy, {"text/plain"});
  DataObject* source = newTransferData(transfer::TextData("x"), "", false);
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(source, 0, {110, 70}, &effect);
  target->DragOver(0, {310, 70}, &effect);  // onto the page
  target->DragOver(0, {320, 70}, &effect);
  target->DragOver(0, {120, 70}, &effect);  // back
  target->DragOver(0, {330, 60}, &effect);  // onto the page again
  target->DragLeave();                      // the page alone hears of it
  EXPECT_THAT(host.log, ElementsAre("21 10,20", "22", "page enter 10,20", "page over",
                                    "page leave", "21 20,20", "22", "page enter 30,10",
                                    "page leave"));
  host.log.clear();
  effect = DROPEFFECT_COPY;
  target->DragEnter(source, 0, {330, 60}, &effect);
  target->Drop(source, 0, {330, 60}, &effect);
  EXPECT_THAT(host.log, ElementsAre("22", "page enter 30,10", "page drop"));
  source->Release();
}

TEST(DropRegistrationTest, RegistersAndRevokes) {
  initDropTarget();
  Host host;
  DropTarget* target = acceptFileDrops(&host);
  ASSERT_NE(target, nullptr);
  // The window has a drop target now: a second registration is refused.
  EXPECT_EQ(RegisterDragDrop(host.hwnd, target), DRAGDROP_E_ALREADYREGISTERED);
  revokeFileDrops(target, host.hwnd);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(RevokeDragDrop(host.hwnd), DRAGDROP_E_NOTREGISTERED);
}

}  // namespace
}  // namespace kivo::windows
