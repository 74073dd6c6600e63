// The clipboard of the Wine prefix is shared by every program in it: the package's tests hold
// a CTest resource lock so that no other test program uses it at the same time.
#include "kivo/internal/windows/clipboard_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/transfer_formats_windows.h"

namespace kivo::windows {
namespace {

using ::testing::ElementsAre;

// Puts formats on the clipboard the way another program does, with user32 alone.
void PutForeign(const std::vector<std::pair<uint16_t, std::string>>& formats) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  for (const auto& [id, bytes] : formats) SetClipboardData(id, dataGlobal(bytes));
  CloseClipboard();
}

// The bytes of one format as another program reads them.
std::string ReadForeign(uint16_t id) {
  if (!OpenClipboard(nullptr)) return "<busy>";
  std::string out = "<absent>";
  if (HANDLE h = GetClipboardData(id)) {
    out = std::string(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

std::vector<std::string> ForeignPaths() {
  std::vector<std::string> paths;
  if (!OpenClipboard(nullptr)) return paths;
  if (HANDLE h = GetClipboardData(cfHDrop)) paths = droppedHDropPaths(static_cast<HDROP>(h));
  CloseClipboard();
  return paths;
}

std::string Rep(const transfer::Data& data, std::string_view format) {
  base::Result<std::string> bytes = data.Read(format);
  return bytes.Ok() ? *bytes : "<" + bytes.Err().Text() + ">";
}

std::string PNGOf(int w, int h, std::vector<uint8_t> pix) {
  return encodePNG(base::Image::FromRGBA(w, h, std::move(pix))).ValueOr("");
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initDropTarget();
    PutForeign({});
  }
  void TearDown() override { clip.Close(); }
  WinClipboard clip{[] { return static_cast<HWND>(nullptr); }};
};

TEST_F(ClipboardTest, OwnDataReachesOtherProgramsAndOutlivesTheFlush) {
  const std::string png = PNGOf(1, 1, {10, 20, 30, 255});
  int htmlRuns = 0;
  int released = 0;
  base::Result<transfer::Data> files = transfer::FileData({"C:\\dir\\ä.txt", "D:\\b"});
  ASSERT_TRUE(files.Ok());
  std::vector<transfer::Item> items = {transfer::NewItem(
      transfer::Bytes("text/plain", "héllo 😀"),
      transfer::Lazy("text/html",
                     [&]() -> base::Result<std::string> {
                       htmlRuns++;
                       return std::string("<b>bold</b>");
                     }),
      transfer::Bytes("image/png", png))};
  for (const transfer::Item& item : files->Items()) items.push_back(item);
  ASSERT_TRUE(clip.WriteData(transfer::New(items), [&] { released++; }).Ok());

  // While the program owns the clipboard its own data is read from memory.
  for (int i = 0; i < 2; i++) {
    base::Result<transfer::Data> own = clip.ReadData({"text/html"});
    ASSERT_TRUE(own.Ok()) << own.Err().Text();
    EXPECT_EQ(Rep(*own, "text/html"), "<b>bold</b>");
  }
  EXPECT_EQ(htmlRuns, 1);

  // Another program sees the Windows formats, rendered on demand.
  EXPECT_EQ(clip.ReadText(), "héllo 😀");
  EXPECT_EQ(oleText(ReadForeign(cfUnicodeText)), "héllo 😀");
  const std::string cfhtml = ReadForeign(htmlFormatID());
  EXPECT_EQ(htmlFragment(cfhtml).value_or("?"), "<b>bold</b>");
  EXPECT_EQ(ReadForeign(pngFormatID()).substr(0, png.size()), png);
  base::Result<std::string> dib = pngToDIB(png);
  ASSERT_TRUE(dib.Ok());
  EXPECT_EQ(ReadForeign(cfDIB).substr(0, dib->size()), *dib);
  EXPECT_THAT(ForeignPaths(), ElementsAre("C:\\dir\\ä.txt", "D:\\b"));
  EXPECT_EQ(released, 0);

  ASSERT_TRUE(clip.Flush().Ok());
  EXPECT_EQ(released, 1);
  EXPECT_EQ(htmlRuns, 1);

  // Now the clipboard holds plain global memory; the reader goes through the system and
  // prefers the formats registered under the transfer names, cut by their companions.
  base::Result<transfer::Data> back = clip.ReadData({});
  ASSERT_TRUE(back.Ok()) << back.Err().Text();
  std::vector<transfer::Format> formats = back->Formats();
  // Wine's OLE leaves a marker format of its own after a flush.
  std::erase(formats, "Wine Marshalled DataObject");
  EXPECT_THAT(formats,
              ElementsAre("text/plain", "text/html", "image/png",
                          "application/x-kivo-file-list", "text/uri-list"));
  EXPECT_EQ(Rep(*back, "text/plain"), "héllo 😀");
  EXPECT_EQ(Rep(*back, "text/html"), "<b>bold</b>");
  EXPECT_EQ(Rep(*back, "image/png"), png);
  EXPECT_EQ(Rep(*back, "text/uri-list"), Rep(*files, "text/uri-list"));
  EXPECT_EQ(Rep(*back, "application/x-kivo-file-list"), Rep(*files, "application/x-kivo-file-list"));
  EXPECT_EQ(clip.Flush().Ok(), true);  // nothing of ours any more
  EXPECT_EQ(released, 1);
}

TEST_F(ClipboardTest, WritesRefusedReplacedAndEmptied) {
  std::vector<std::string> log;
  ASSERT_TRUE(clip.WriteData(transfer::TextData("one"), [&] { log.push_back("one"); }).Ok());
  base::Status reserved = clip.WriteData(
      transfer::New(transfer::NewItem(transfer::Bytes("text/plain", "x"),
                                      transfer::Bytes("DataObject", "y"))),
      [&] { log.push_back("reserved"); });
  ASSERT_FALSE(reserved.Ok());
  EXPECT_EQ(reserved.Err().Text(), "kivo: clipboard cannot contain native ownership metadata");
  EXPECT_EQ(clip.ReadText(), "one");

  ASSERT_TRUE(clip.WriteData(transfer::TextData("two"), [&] { log.push_back("two"); }).Ok());
  EXPECT_THAT(log, ElementsAre("one"));
  ASSERT_TRUE(clip.WriteData(transfer::Data(), [&] { log.push_back("empty"); }).Ok());
  EXPECT_THAT(log, ElementsAre("one", "two", "empty"));
  EXPECT_EQ(clip.ReadText(), "");

  // Another program taking the clipboard releases our data; a flush then does nothing.
  ASSERT_TRUE(clip.WriteData(transfer::TextData("three"), [&] { log.push_back("three"); }).Ok());
  PutForeign({{cfUnicodeText, utf16Bytes("theirs")}});
  EXPECT_THAT(log, ElementsAre("one", "two", "empty", "three"));
  EXPECT_TRUE(clip.Flush().Ok());
  EXPECT_EQ(clip.ReadText(), "theirs");

  // Closing gives up what the program still owns.
  ASSERT_TRUE(clip.WriteData(transfer::TextData("four"), [&] { log.push_back("four"); }).Ok());
  clip.Close();
  EXPECT_EQ(log.back(), "four");
  EXPECT_EQ(clip.ReadText(), "");
}

TEST_F(ClipboardTest, ForeignFormats) {
  const uint16_t imagePNG = registerClipboardFormat("image/png");
  const uint16_t companion = registerClipboardFormat("Kivo.Transfer.Length:image/png");
  const std::string bytes112(112, 'p');
  // Opaque: a DIB with the small header carries no alpha.
  const std::string png = PNGOf(2, 1, {1, 2, 3, 255, 4, 5, 6, 255});
  base::Result<std::string> dib = pngToDIB(png);
  ASSERT_TRUE(dib.Ok());
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> put;
    std::vector<transfer::Format> wanted;
    std::string want;  // "image/png" bytes, or "<error>"
  } cases[] = {
      {"companion cuts", {{imagePNG, bytes112}, {companion, lengthCompanion(100)}}, {}, bytes112.substr(0, 100)},
      {"short companion ignored", {{imagePNG, bytes112}, {companion, "1234567"}}, {}, bytes112},
      {"companion beyond the data ignored", {{imagePNG, bytes112}, {companion, lengthCompanion(200)}}, {}, bytes112},
      {"PNG over the bitmap", {{cfDIB, *dib}, {pngFormatID(), png}}, {"image/png"}, png},
      {"bitmap alone as PNG", {{cfDIB, *dib}}, {"image/png"}, png},
      {"bad bitmap", {{cfDIB, "tiny"}}, {"image/png"}, "<kivo: cannot convert clipboard bitmap>"},
      {"bad CF_HTML", {{htmlFormatID(), "StartFragment:5\r\nEndFragment:999\r\n"}}, {"text/html"},
       "<kivo: invalid CF_HTML clipboard data>"},
  };
  for (const Case& c : cases) {
    PutForeign(c.put);
    base::Result<transfer::Data> got = clip.ReadData(c.wanted);
    std::string text = got.Ok() ? Rep(*got, c.wanted.empty() ? "image/png" : c.wanted[0])
                                : "<" + got.Err().Text() + ">";
    EXPECT_EQ(text, c.want) << c.name;
  }

  PutForeign({{cfUnicodeText, utf16Bytes("t")}});
  base::Result<transfer::Data> twice = clip.ReadData({"text/plain", "text/plain", "text/rtf"});
  ASSERT_TRUE(twice.Ok());
  ASSERT_EQ(twice->Items().size(), 1u);
  EXPECT_THAT(twice->Items()[0].Formats(), ElementsAre("text/plain"));
  base::Result<transfer::Data> none = clip.ReadData({"text/rtf"});
  EXPECT_TRUE(!none.Ok() && none.Err().Is(transfer::ErrRepresentationUnavailable));

  PutForeign({{cfHDrop, dropFilesData({"relative\\path"})}});
  base::Result<transfer::Data> relative = clip.ReadData({"text/uri-list"});
  ASSERT_FALSE(relative.Ok());
  EXPECT_THAT(relative.Err().Text(), ::testing::HasSubstr("must be absolute"));

  PutForeign({});
  base::Result<transfer::Data> empty = clip.ReadData({});
  ASSERT_TRUE(empty.Ok());
  EXPECT_TRUE(empty->Items().empty());
}

TEST_F(ClipboardTest, BusyWhileAnotherThreadHoldsIt) {
  PutForeign({{cfUnicodeText, utf16Bytes("held")}});
  std::atomic<int> stage{0};
  std::thread holder([&] {
    // Opened for a window of its own: an open without a window is not told apart from ours.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    if (window && OpenClipboard(window)) {
      stage = 1;
      while (stage != 2) Sleep(5);
      CloseClipboard();
    } else {
      stage = -1;
    }
    if (window) DestroyWindow(window);
  });
  while (stage == 0) Sleep(1);
  ASSERT_EQ(stage, 1);
  base::Result<transfer::Data> busy = clip.ReadData({});
  EXPECT_TRUE(!busy.Ok() && busy.Err().Text() == "kivo: the clipboard is busy");
  EXPECT_EQ(clip.ReadText(), "");
  stage = 2;
  holder.join();
  EXPECT_EQ(clip.ReadText(), "held");
}

}  // namespace
}  // namespace kivo::windows
