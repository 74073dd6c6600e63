#include "kivo/ui/text_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kivo/ui/editor.h"

namespace kivo::ui {
namespace {

TEST(TextSnapshot, Queries) {
  // a b LF 😀 c LF: code points 0..6, UTF-16 units 0..7 (😀 takes units 3 and 4).
  TextBuffer doc("ab\n\xF0\x9F\x98\x80" "c\n");
  TextSnapshot s = doc.Snapshot();
  EXPECT_EQ(s.Len(), 6);
  EXPECT_EQ(s.UTF16Len(), 7);
  EXPECT_EQ(s.ByteLen(), 9);
  EXPECT_EQ(s.LineCount(), 3);
  EXPECT_EQ(s.Slice(5, 1), "b\n\xF0\x9F\x98\x80" "c");  // ordered
  EXPECT_EQ(s.Slice(-3, 100), s.String());
  EXPECT_EQ(s.UTF16Offset(4), 5);
  EXPECT_EQ(s.UTF16Offset(99), 7);
  EXPECT_EQ(s.RuneOffset(4), 3);  // inside the pair: the pair's code point
  EXPECT_EQ(s.RuneOffset(-2), 0);
  EXPECT_EQ(s.RuneOffset(50), 6);
  EXPECT_EQ(s.LineAt(4), 1);

  struct lineCase {
    int64_t k;
    std::pair<int64_t, int64_t> range;
  };
  for (lineCase c : {lineCase{-1, {0, 2}}, lineCase{0, {0, 2}}, lineCase{1, {3, 5}},
                     lineCase{2, {6, 6}},  // after the final line feed: empty, ends at Len
                     lineCase{9, {6, 6}}}) {
    EXPECT_EQ(s.LineRange(c.k), c.range) << c.k;
  }
  EXPECT_EQ(s.Line(1), "\xF0\x9F\x98\x80" "c");

  struct rangeCase {
    UnitRange in;
    std::string text;
    UnitRange out;
  };
  const rangeCase ranges[] = {
      {{4, 7}, "\xF0\x9F\x98\x80" "c\n", {3, 7}},  // starts inside the pair: widened
      {{0, 4}, "ab\n", {0, 3}},                     // ends inside the pair: narrowed
      {{5, 4}, "\xF0\x9F\x98\x80", {3, 5}},         // reversed
      {{-5, 99}, s.String(), {0, 7}},
  };
  for (const rangeCase& c : ranges) {
    auto [text, out] = s.TextForRange(c.in);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(TextBuffer("a\xff" "b").TextForRange({0, 3}).first, "a\uFFFD" "b");

  TextSnapshot empty;
  EXPECT_EQ(empty.Len(), 0);
  EXPECT_EQ(empty.String(), "");
  EXPECT_EQ(empty.LineRange(3), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(empty.LineCount(), 1);
}

TEST(TextBuffer, WritesMakeVersionsAndOldSnapshotsStay) {
  TextBuffer doc;
  EXPECT_EQ(doc.Version(), 0u);
  TextSnapshot v0 = doc.Snapshot();
  TextSnapshot v1 = doc.Set("hello world");
  TextSnapshot v2 = doc.Replace(11, 5, "!");  // either order
  EXPECT_EQ(v2.String(), "hello!");
  TextSnapshot v3 = doc.Set("x\xF0\x9F\x98\x80y");
  // Units 0..2 end inside the pair: the pair stays whole.
  TextSnapshot v4 = doc.ReplaceUTF16({2, 0}, "-");
  EXPECT_EQ(v4.String(), "-\xF0\x9F\x98\x80y");
  TextSnapshot v5 = doc.Restore(v1);
  EXPECT_EQ(doc.String(), "hello world");
  EXPECT_EQ(v5.Version(), 5u);
  EXPECT_EQ((std::vector<uint64_t>{v0.version, v1.version, v2.version, v3.version, v4.version}),
            (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(v0.String(), "");
  EXPECT_EQ(v1.String(), "hello world");
  EXPECT_EQ(v2.String(), "hello!");

  // The compare-and-set needs both the rope and the version: after the restore the rope is
  // v1's again, but v1 is still stale.
  TextBuffer::restored r = doc.compareRestore(v1, rope::Build("lost"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.version, 5u);
  EXPECT_EQ(doc.String(), "hello world");
  r = doc.compareRestore(v5, rope::Build("won"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.version, 6u);
  EXPECT_EQ(doc.String(), "won");
  EXPECT_EQ(v5.String(), "hello world");
}

TEST(TextBuffer, WriteToStopsAtTheFirstError) {
  std::string big(10000, 'x');
  TextBuffer doc(big);
  std::string got;
  rope::WriteResult ok = doc.WriteTo([&](std::string_view p, std::optional<base::Error>&) {
    got += p;
    return static_cast<int64_t>(p.size());
  });
  EXPECT_EQ(ok.N, 10000);
  EXPECT_FALSE(ok.Err);
  EXPECT_EQ(got, big);

  int calls = 0;
  rope::WriteResult failed = doc.WriteTo([&](std::string_view p, std::optional<base::Error>& err) {
    if (++calls == 2) {
      err = base::Error("disk full");
      return int64_t{0};
    }
    return static_cast<int64_t>(p.size());
  });
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(failed.Err);
  EXPECT_EQ(failed.Err->Text(), "disk full");
  EXPECT_GT(failed.N, 0);
  EXPECT_LT(failed.N, 10000);
}

// A field types into the document while other threads read snapshots: every snapshot is
// a whole state of the document, the one its version names.
TEST(TextBuffer, SnapshotsReadOnOtherThreadsWhileAFieldEdits) {
  auto doc = std::make_shared<TextBuffer>();
  editor e;
  e.multiline = true;
  e.bindBuffer(doc);
  constexpr int kLines = 400;
  auto lineText = [](int64_t i) { return "line " + std::to_string(i); };

  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        TextSnapshot s = doc->Snapshot();
        int64_t v = static_cast<int64_t>(s.Version());
        // Version v holds the first v lines, each ended by a line feed.
        if (s.LineCount() != v + 1) ++bad;
        if (v > 0 && s.Line(v - 1) != lineText(v - 1)) ++bad;
        if (v > 0 && s.Line(0) != lineText(0)) ++bad;
        if (s.LineRange(v).first != s.Len()) ++bad;
        ++reads;
      }
    });
  }
  for (int i = 0; i < kLines; ++i) {
    e.insert(lineText(i) + "\n");
    e.publishBuffer();
  }
  // Let the readers see the final state too.
  while (reads.load() < 50) std::this_thread::yield();
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(doc->Version(), static_cast<uint64_t>(kLines));
  EXPECT_EQ(doc->LineCount(), kLines + 1);
  EXPECT_EQ(e.String(), doc->String());
}

TEST(EditorDocument, AnotherWriterReplacesTheFieldsText) {
  auto doc = std::make_shared<TextBuffer>("hello");
  editor e;
  e.multiline = true;
  e.bindBuffer(doc);
  EXPECT_TRUE(e.buf.indexed);
  e.caret = e.anchor = 5;
  e.insert(" world");
  e.publishBuffer();
  EXPECT_EQ(doc->String(), "hello world");
  EXPECT_TRUE(e.bufferDirty);
  EXPECT_EQ(e.nativeBufferBefore.String(), "hello");
  ASSERT_EQ(e.undo.size(), 1u);

  doc->Set("hi");
  e.syncBuffer();
  EXPECT_EQ(e.String(), "hi");
  EXPECT_TRUE(e.undo.empty());
  EXPECT_TRUE(e.redo.empty());
  EXPECT_EQ(e.caret, 2);  // limited to the new length
  EXPECT_EQ(e.anchor, 2);
  EXPECT_EQ(e.published.version, doc->Version());

  // The field edits a text that is no longer current: its write is refused, it shows the
  // other writer's text and its own edit is gone.
  e.insert("!");
  doc->Replace(0, 0, ">");
  e.publishBuffer();
  EXPECT_EQ(doc->String(), ">hi");
  EXPECT_EQ(e.String(), ">hi");
  EXPECT_TRUE(e.undo.empty());

  // Unchanged document: nothing is reloaded, the history stays.
  e.insert("?");
  e.publishBuffer();
  e.syncBuffer();
  EXPECT_EQ(e.undo.size(), 1u);
  EXPECT_EQ(doc->String(), ">hi?");
}

TEST(EditorDocument, LoadingDropsTheCompositionAndQueue) {
  auto doc = std::make_shared<TextBuffer>("abc");
  editor e;
  e.bindBuffer(doc);
  e.compose = "ka";
  e.composeCaret = 2;
  e.compositionActive = true;
  e.queue.push_back(editEvent{editText, 0, KeyUnknown, "x"});
  e.caret = e.anchor = 3;
  doc->Set("");
  e.syncBuffer();
  EXPECT_EQ(e.compose, "");
  EXPECT_EQ(e.composeCaret, 0);
  EXPECT_FALSE(e.compositionActive);
  EXPECT_TRUE(e.queue.empty());
  EXPECT_EQ(e.caret, 0);
}

}  // namespace
}  // namespace kivo::ui
