/*
 * Feeds formats to the two tables in a chosen order and checks the names, their order and the
 * winning ids. The drag test builds one table through a single sequence, so its final state
 * depends on the order of the calls. The clipboard test starts an empty table for each case. Ids
 * and names are plain values, so no real drag or clipboard is needed.
 */
#include "kivo/internal/windows/format_tables.h"

#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

using Formats = std::vector<transfer::Format>;

TEST(DragFormatsTest, StandardFormatsProbedLastWin) {
  // What the drop target sees of a source that offers files both as CF_HDROP and as a URL:
  // the enumerated formats, then the probes of the standard formats.
  DragFormats d;
  // This enters the file list and, with it, the URI list under 0xc100; the next call moves both to
  // 15.
  EXPECT_FALSE(addDragFormat(d, 0xc100, "application/x-kivo-file-list"));  // registered
  EXPECT_FALSE(addDragFormat(d, 15, "application/x-kivo-file-list"));      // CF_HDROP
  EXPECT_FALSE(addDragFormat(d, 0xc101, "text/plain"));                    // registered
  EXPECT_FALSE(addDragFormat(d, 13, "text/plain"));                        // CF_UNICODETEXT
  // This name and the two after it are turned away as unreadable and leave the table as it was.
  EXPECT_FALSE(addDragFormat(d, 0xc102, "Kivo.Transfer.Length:text/plain"));
  EXPECT_FALSE(addDragFormat(d, 0xc103, ""));
  EXPECT_FALSE(addDragFormat(d, 0xc104, std::string("a\nb")));
  // The one call that returns true: the session format is reported to the caller but enters
  // neither Formats nor IDs.
  EXPECT_TRUE(addDragFormat(d, 0xc105, "application/x-kivo-drag-session"));
  EXPECT_FALSE(addDragFormat(d, 15, "application/x-kivo-file-list"));  // probe
  // Moves the URI list from 15 to 0xc106, while the file list keeps 15 and the order stays the
  // same.
  EXPECT_FALSE(addDragFormat(d, 0xc106, "text/uri-list"));             // UniformResourceLocatorW

  EXPECT_EQ(d.Formats, (Formats{"application/x-kivo-file-list", "text/uri-list", "text/plain"}));
  EXPECT_TRUE(d.HasFiles);
  EXPECT_EQ(d.IDs.at("application/x-kivo-file-list"), 15);
  EXPECT_EQ(d.IDs.at("text/uri-list"), 0xc106);
  EXPECT_EQ(d.IDs.at("text/plain"), 13);
  EXPECT_EQ(d.IDs.count("application/x-kivo-drag-session"), 0u);
}

TEST(ClipboardFormatsTest, ExactRegistrationAndPNGWin) {
  struct Case {
    const char* name;
    std::vector<ClipboardFormat> in;  // in clipboard order
    Formats formats;
    std::vector<std::pair<std::string, uint16_t>> ids;
  };
  // The values are the id, the transfer name, the registered name and the PNG flag.
  const ClipboardFormat text{13, "text/plain", "", false};
  const ClipboardFormat ownText{0xc001, "text/plain", "text/plain", false};
  const ClipboardFormat dib{8, "image/png", "", false};
  const ClipboardFormat dibv5{17, "image/png", "", false};
  const ClipboardFormat png{0xc002, "image/png", "PNG", true};
  // Registered under exactly its transfer name, so it outranks `png` above, which is registered as
  // "PNG".
  const ClipboardFormat ownPNG{0xc003, "image/png", "image/png", false};
  const ClipboardFormat drop{15, "application/x-kivo-file-list", "", false};
  const ClipboardFormat url{0xc004, "text/uri-list", "UniformResourceLocatorW", false};
  // In "own PNG beats PNG" the entry starts as 0xc003. 0xc002 has the PNG flag, but the entry's
  // registered name already equals "image/png", so it stays; bitmap 8 has neither an exact name
  // nor the flag.
  const Case cases[] = {
      {"own text wins over CF_UNICODETEXT either way",
       {text, ownText},
       {"text/plain"},
       {{"text/plain", 0xc001}}},
      {"own text first stays", {ownText, text}, {"text/plain"}, {{"text/plain", 0xc001}}},
      {"PNG beats the bitmaps", {dib, dibv5, png}, {"image/png"}, {{"image/png", 0xc002}}},
      {"own PNG beats PNG", {ownPNG, png, dib}, {"image/png"}, {{"image/png", 0xc003}}},
      {"first bitmap stays", {dibv5, dib}, {"image/png"}, {{"image/png", 17}}},
      {"file drop also gives the URL list",
       {drop},
       {"application/x-kivo-file-list", "text/uri-list"},
       {{"application/x-kivo-file-list", 15}, {"text/uri-list", 15}}},
      {"a URL before the drop keeps the URL list",
       {url, drop},
       {"text/uri-list", "application/x-kivo-file-list"},
       {{"application/x-kivo-file-list", 15}, {"text/uri-list", 0xc004}}},
      {"reserved and unreadable names skipped",
       {{0xc005, "DataObject", "DataObject", false},
        {0xc006, "Ole Private Data", "Ole Private Data", false},
        {0xc007, "Kivo.Transfer.Length:text/plain", "Kivo.Transfer.Length:text/plain", false},
        {0xc008, "application/x-kivo-drag-session", "application/x-kivo-drag-session", false},
        {2, "", "", false}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    ClipboardFormats t;
    for (const ClipboardFormat& f : c.in) addClipboardFormat(t, f);
    EXPECT_EQ(t.Formats, c.formats) << c.name;
    // The loop below looks only for expected names, so the size check is what catches an extra
    // entry.
    EXPECT_EQ(t.IDs.size(), c.ids.size()) << c.name;
    for (const auto& [name, id] : c.ids) {
      // An assertion that stops the test, because at() would throw on a missing name.
      ASSERT_TRUE(t.IDs.count(name)) << c.name << ": " << name;
      EXPECT_EQ(t.IDs.at(name).ID, id) << c.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace kivo::windows
