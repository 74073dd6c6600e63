#include <gtest/gtest.h>

#include <algorithm>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"

namespace kivo::platform {
namespace {

TEST(UTF16ByteOffset, WalksCodePointsBySurrogateWidth) {
  // "a", U+1F600 (two UTF-16 units, four bytes), "b".
  const std::string text = "a\xF0\x9F\x98\x80" "b";
  struct Case {
    int64_t index;
    size_t want;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 5}, {4, 6}, {9, 6}, {-3, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(UTF16ByteOffset(text, c.index), c.want) << "index " << c.index;
  }
  // An invalid byte is one unit wide.
  EXPECT_EQ(UTF16ByteOffset("\xFFxy", 1), 1u);
}

// A client over one line of text with an optional marked range; offsets are UTF-16 units
// (the texts here are ASCII, so units and bytes agree).
class FakeClient : public TextInputClient {
 public:
  std::string text;
  TextSelection selection;
  std::optional<TextRange> marked;
  int unmarks = 0;

  MeasuredRange BoundsForRange(TextRange r) override { return {RectF{}, r, true}; }
  std::optional<TextRange> MarkedRange() override { return marked; }
  void ReplaceText(const TextRange*, std::string_view) override {}
  TextSelection Selection() override { return selection; }
  void SetMarkedText(const TextRange*, std::string_view, TextRange) override {}
  std::pair<std::string, TextRange> TextForRange(TextRange r) override {
    int64_t n = static_cast<int64_t>(text.size());
    int64_t lo = std::clamp<int64_t>(r.Start, 0, n), hi = std::clamp<int64_t>(r.End, 0, n);
    return {text.substr(lo, hi - lo), TextRange{lo, hi}};
  }
  void UnmarkText() override {
    unmarks++;
    marked.reset();
  }
};

TEST(TextContext, CutsMarkedTextInsideTheWindowAndMapsRangesBack) {
  FakeClient client;
  client.text = "hello WORLD there";
  client.selection = TextSelection{TextRange{11, 11}, false};
  client.marked = TextRange{6, 11};  // "WORLD"

  TextContext ctx = ClientTextContext(client, 4, 8);
  // Asked for 2..14 around the marked start (covering the marked text already).
  EXPECT_EQ(ctx.Start, 2);
  EXPECT_EQ(ctx.Text, "llo  th");
  EXPECT_TRUE(ctx.MarkedRemoved);
  EXPECT_EQ(ctx.MarkedStart, 6);
  EXPECT_EQ(ctx.MarkedEnd, 11);
  // Selection and caret sit where the marked text was.
  EXPECT_EQ(ctx.SelStart, 4);
  EXPECT_EQ(ctx.SelEnd, 4);
  EXPECT_EQ(ctx.Caret, 4);

  // Ranges after the cut move back past the marked text; ranges before it stay.
  EXPECT_EQ(ctx.Range(5, 7), (TextRange{12, 14}));
  EXPECT_EQ(ctx.Range(0, 3), (TextRange{2, 5}));
  EXPECT_EQ(ctx.Range(3, -1), (TextRange{2, 5}));
  EXPECT_EQ(ctx.Range(0, 99), (TextRange{2, 9 + 5}));
}

TEST(TextContext, KeepsMarkedTextReachingBeyondTheWindow) {
  FakeClient client;
  client.text = "abcdefghij";
  client.selection = TextSelection{TextRange{2, 4}, true};
  client.marked = TextRange{3, 20};  // the client text ends before the marked end

  TextContext ctx = ClientTextContext(client, 1, 1);
  EXPECT_FALSE(ctx.MarkedRemoved);
  EXPECT_EQ(ctx.Start, 2);
  EXPECT_EQ(ctx.Text, "cdefghij");
  EXPECT_EQ(ctx.SelStart, 1);
  EXPECT_EQ(ctx.Caret, 1);
}

TEST(TextContext, WithoutMarkedTextCentresOnTheCaret) {
  FakeClient client;
  client.text = "0123456789";
  client.selection = TextSelection{TextRange{3, 6}, true};  // caret at 3

  TextContext ctx = ClientTextContext(client, 2, 2);
  EXPECT_EQ(ctx.Start, 1);
  EXPECT_EQ(ctx.Text, "1234");
  EXPECT_EQ(ctx.SelStart, 2);
  EXPECT_EQ(ctx.SelEnd, 4);  // clamped to the fetched text
  EXPECT_EQ(ctx.Caret, 2);
}

TEST(InputComposition, EndRemembersTheMarkedRangeAndAlwaysUnmarks) {
  FakeClient client;
  InputComposition comp;
  comp.End(client);
  EXPECT_FALSE(comp.Pending.has_value());
  EXPECT_EQ(client.unmarks, 1);

  client.marked = TextRange{2, 5};
  comp.End(client);
  ASSERT_TRUE(comp.Pending.has_value());
  EXPECT_EQ(*comp.Pending, (TextRange{2, 5}));
  EXPECT_EQ(client.unmarks, 2);
  comp.Reset();
  EXPECT_FALSE(comp.Pending.has_value());
}

TEST(ScanCodes, MapPositionsOfAUSLayout) {
  struct Case {
    uint32_t code;
    Key want;
  } cases[] = {{2, Digit1}, {10, Digit9}, {11, Digit0}, {16, Q}, {25, P},  {30, A},
               {38, L},     {41, Backquote}, {42, KeyNone}, {43, Backslash}, {44, Z},
               {53, Slash}, {54, KeyNone},   {1, KeyNone},  {0xE04D, KeyNone}};
  for (const Case& c : cases) EXPECT_EQ(PhysicalKeyForScanCode(c.code), c.want) << c.code;
}

TEST(Contract, UnsupportedErrorMatchesTheGeneralValue) {
  base::Error err = UnsupportedError();
  EXPECT_EQ(err.Text(), "not supported on this platform");
  EXPECT_TRUE(base::Is(err, ErrUnsupported));
}

TEST(Contract, RangedRolesAndRectContains) {
  EXPECT_TRUE(Ranged(RoleSlider));
  EXPECT_TRUE(Ranged(RoleSpinButton));
  EXPECT_FALSE(Ranged(RoleButton));
  RectF r{10, 10, 5, 5};
  EXPECT_TRUE(r.Contains(10, 10));
  EXPECT_FALSE(r.Contains(15, 12));
}

TEST(Contract, TextsAreReplacedWhole) {
  SetTexts(Texts{"OK", "Cancel", "Open", "Save", "Select Folder", std::string("About \0", 7)});
  auto texts = CurrentTexts();
  EXPECT_EQ(texts->OK, "OK");
  EXPECT_EQ(texts->About.size(), 7u);
}

}  // namespace
}  // namespace kivo::platform
