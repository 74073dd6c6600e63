/*
 * Checks the input translation with plain values and no window or input method. Key, wheel and
 * caret rules are run from tables or single calls, while the character test feeds one CharInput a
 * sequence whose state carries over. For composed text, a fake client records the calls it gets as
 * strings, and a send callback shows whether the framework got the event instead. The reconversion
 * tests play the input method: they ask for the size, have a byte buffer filled, overwrite its
 * range fields and pass it back for confirmation.
 */
#include "kivo/internal/windows/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kivo::windows {
namespace {

using namespace platform;

// Several codes for one key, such as 109 and 189 for Minus, are listed on purpose, as are 123 and
// 124 on the two sides of the function-key limit.
TEST(VkKeyTest, Table) {
  const struct {
    uint32_t vk;
    Key want;
  } cases[] = {
      {13, Enter},     {8, Backspace},       {33, PageUp},      {40, Down},
      {112, F1},       {123, F12},           {109, Minus},      {189, Minus},
      {110, Period},   {111, Slash},         {191, Slash},      {222, Quote},
      {93, ContextMenu}, {'0', Digit0},      {96, Digit0},      {105, Digit9},
      {'A', A},        {'Z', Z},             {166, BrowserBack}, {167, BrowserForward},
      // No row: multiply and add on the keypad, modifiers, keys of the input method.
      {106, KeyNone},  {107, KeyNone},       {16, KeyNone},     {91, KeyNone},
      {229, KeyNone},  {231, KeyNone},       {124, KeyNone},    {255, KeyNone},
  };
  for (const auto& c : cases) EXPECT_EQ(vkKey(c.vk), c.want) << c.vk;
}

TEST(VkKeyTest, ModifierKeys) {
  for (uint32_t vk : {16u, 17u, 18u, 91u, 92u, 160u, 165u}) EXPECT_TRUE(isModifierKey(vk)) << vk;
  // These codes lie just outside the accepted ranges, so a limit moved by one fails here.
  for (uint32_t vk : {15u, 19u, 93u, 159u, 166u}) EXPECT_FALSE(isModifierKey(vk)) << vk;
}

// The key message's lParam for a scan code, with the extended-key flag when asked.
int64_t scan(uint32_t code, bool extended = false) {
  // The code goes to bits 16 to 23 and the flag to bit 24, where keyAndPosition reads them.
  return int64_t{code} << 16 | (extended ? int64_t{1} << 24 : 0);
}

// The 223 rows differ only in modifiers and key direction, which shows that Physical is filled in
// even when OK is false.
TEST(KeyAndPositionTest, Table) {
  const struct {
    const char* name;
    uint32_t vk;
    int64_t lParam;
    bool up;
    Modifiers mods;
    KeyReport want;
  } cases[] = {
      {"letter by key and position", 'A', scan(30), false, 0, {A, A, true}},
      {"extended keys are not looked up", 37, scan(30, true), false, 0, {Left, KeyNone, true}},
      // VK_OEM_8 has no row; scan code 41 is the backquote position.
      {"unnamed key alone", 223, scan(41), false, 0, {KeyNone, Backquote, false}},
      {"unnamed key with Ctrl", 223, scan(41), false, Ctrl, {KeyNone, Backquote, true}},
      {"unnamed key with Shift only", 223, scan(41), false, Shift, {KeyNone, Backquote, false}},
      {"unnamed key released", 223, scan(41), true, 0, {KeyNone, Backquote, true}},
      {"unknown position", 223, scan(0x70), true, Ctrl, {KeyNone, KeyNone, false}},
      {"input method's key", 229, scan(30), true, Ctrl, {KeyNone, KeyNone, false}},
      {"injected characters", 231, scan(30), false, Alt, {KeyNone, KeyNone, false}},
  };
  for (const auto& c : cases) {
    KeyReport got = keyAndPosition(c.vk, c.lParam, c.up, c.mods);
    EXPECT_EQ(got.Key, c.want.Key) << c.name;
    EXPECT_EQ(got.Physical, c.want.Physical) << c.name;
    EXPECT_EQ(got.OK, c.want.OK) << c.name;
  }
}

TEST(CharInputTest, SurrogatesAndControls) {
  // One instance serves the whole test, so the order of the calls matters: each result depends on
  // the high half left by earlier ones.
  CharInput in;
  EXPECT_EQ(in.Unit(u'a'), "a");
  EXPECT_EQ(in.Unit(0xE9), "\u00e9");
  // An emoji arrives as two units and gives one character.
  EXPECT_EQ(in.Unit(0xD83D), std::nullopt);
  // The low half completes the pair and also clears the stored half, which the next call relies
  // on.
  EXPECT_EQ(in.Unit(0xDE00), "\U0001F600");
  // A low half alone is U+FFFD; the pending high half does not leak into later text.
  EXPECT_EQ(in.Unit(0xDE00), "\uFFFD");
  // Other characters pass while a high half waits; a second high half replaces it.
  EXPECT_EQ(in.Unit(0xD83D), std::nullopt);
  EXPECT_EQ(in.Unit(u'b'), "b");
  EXPECT_EQ(in.Unit(0xD83C), std::nullopt);
  // The half D83C has replaced the earlier D83D: 0x3C << 10 | 0x389, plus 0x10000, is 0x1F389.
  EXPECT_EQ(in.Unit(0xDF89), "\U0001F389");
  for (uint16_t control : {0, 8, 13, 27, 31, 127}) EXPECT_EQ(in.Unit(control), std::nullopt);
  EXPECT_EQ(in.Unit(u' '), " ");
}

TEST(WheelTest, LinesAndDistances) {
  EXPECT_EQ(wheelLines(true, 3), 3);
  EXPECT_EQ(wheelLines(true, 1), 1);
  EXPECT_EQ(wheelLines(true, 99), 99);
  // The last value is the setting for one screen at a time; used as a count it would scroll
  // billions of lines.
  for (uint32_t odd : {0u, 100u, 0xFFFFFFFFu}) EXPECT_EQ(wheelLines(true, odd), 3) << odd;
  EXPECT_EQ(wheelLines(false, 7), 3);

  // One notch of 3 lines is 3 × 33 = 99 DIP, negative because the wheel turned up.
  SurfaceEvent notch = scrollEvent(10, 20, 120, false, 3, Ctrl);
  EXPECT_EQ(notch.Kind, Scroll);
  EXPECT_EQ(notch.X, 10);
  EXPECT_EQ(notch.Y, 20);
  EXPECT_EQ(notch.DY, -99);
  EXPECT_EQ(notch.DX, 0);
  EXPECT_FALSE(notch.Precise);
  EXPECT_EQ(notch.Mods, Ctrl);

  // A third of a notch gives a third of the distance, and the remainder of 40 by 120 makes it
  // precise.
  SurfaceEvent touchpad = scrollEvent(0, 0, 40, false, 3, 0);
  EXPECT_EQ(touchpad.DY, -33);
  EXPECT_TRUE(touchpad.Precise);

  // Two notches the other way: -2 × 99, with the sign turned for the vertical wheel.
  SurfaceEvent back = scrollEvent(0, 0, -240, false, 3, 0);
  EXPECT_EQ(back.DY, 198);

  SurfaceEvent sideways = scrollEvent(0, 0, 120, true, 3, 0);
  EXPECT_EQ(sideways.DX, 99);
  EXPECT_EQ(sideways.DY, 0);
}

TEST(CompositionCaretTest, CountsCodePoints) {
  const std::u16string s = u"a\U0001F600b";  // 4 units, 3 code points
  // Cursors 2 and 3 both give 2, because the low half adds nothing. Cursors outside the string are
  // held at its ends.
  const struct {
    int64_t cursor, want;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {99, 3}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(compositionCaret(s, c.cursor), c.want) << c.cursor;
}

// A text client over UTF-16 text that records what the input method asked of it.
class fakeClient : public TextInputClient {
 public:
  explicit fakeClient(std::u16string text) : text(std::move(text)) {}

  MeasuredRange BoundsForRange(TextRange r) override { return {{}, r, true}; }
  std::optional<TextRange> MarkedRange() override { return marked; }
  // The call is only recorded and the text stays as it was, so ranges in later calls are not
  // shifted by earlier edits.
  void ReplaceText(const TextRange* range, std::string_view t) override {
    calls.push_back(describe("replace", range, t));
  }
  TextSelection Selection() override { return {sel, false}; }
  void SetMarkedText(const TextRange* range, std::string_view t, TextRange s) override {
    calls.push_back(describe("mark", range, t) + " sel " + std::to_string(s.Start) + "," +
                    std::to_string(s.End));
  }
  // The requested range may reach past the text, as a context of 1024 units on each side does. End
  // is clamped against the clamped Start, so substr gets a valid start and length, and the range
  // really used is returned with the text.
  std::pair<std::string, TextRange> TextForRange(TextRange r) override {
    int64_t n = static_cast<int64_t>(text.size());
    r.Start = std::clamp<int64_t>(r.Start, 0, n);
    r.End = std::clamp<int64_t>(r.End, r.Start, n);
    return {utf8Of(std::u16string_view(text).substr(static_cast<size_t>(r.Start),
                                                    static_cast<size_t>(r.End - r.Start))),
            r};
  }
  void UnmarkText() override { marked.reset(); }

  // A null range leaves the numbers out, so an expected string tells a plain insertion, replace
  // "r", from a replacement, replace 0-1 "q".
  static std::string describe(const char* what, const TextRange* range, std::string_view t) {
    std::string s = what;
    if (range) s += " " + std::to_string(range->Start) + "-" + std::to_string(range->End);
    return s + " \"" + std::string(t) + "\"";
  }

  // The text is kept in UTF-16 because the client's ranges count its units.
  std::u16string text;
  TextRange sel;
  std::optional<TextRange> marked;
  std::vector<std::string> calls;
};

SurfaceEvent composedEvent(SurfaceEventKind kind, std::string text, int64_t caret = 0) {
  SurfaceEvent e;
  e.Kind = kind;
  e.Text = std::move(text);
  e.Caret = caret;
  return e;
}

TEST(DeliverComposedTest, WithoutClientTheFrameworkGetsTheEvent) {
  TextInputState input;
  input.Active = true;
  input.Text = "hello";
  InputComposition pending;
  // The range 1 to 3 stands for a reconversion already confirmed, and input has no client, so both
  // events must reach send.
  CompositionState st{&pending, std::make_pair(int64_t{1}, int64_t{3}), &input};
  std::vector<SurfaceEvent> sent;
  auto send = [&](const SurfaceEvent& e) {
    sent.push_back(e);
    return true;
  };
  deliverComposed(composedEvent(Composition, "x", 1), st, send);
  deliverComposed(composedEvent(TextInput, "y"), st, send);
  ASSERT_EQ(sent.size(), 2u);
  // The confirmed reconversion range goes with the first event only.
  EXPECT_TRUE(sent[0].Replace);
  EXPECT_EQ(sent[0].From, 1);
  EXPECT_EQ(sent[0].To, 3);
  EXPECT_EQ(sent[0].Caret, 1);
  // The first delivery has used up the range, so the commit is an ordinary insertion.
  EXPECT_FALSE(sent[1].Replace);
  EXPECT_EQ(st.Reconvert, std::nullopt);
}

TEST(DeliverComposedTest, ClientEditsItselfInUTF16Units) {
  auto client = std::make_shared<fakeClient>(u"ab");
  TextInputState input;
  input.Active = true;
  input.Client = client;
  InputComposition pending;
  CompositionState st{&pending, std::nullopt, &input};
  bool sent = false;
  // The assignment doubles as the return value; sent must still be false at the end, since the
  // client takes over all the events.
  auto send = [&](const SurfaceEvent&) { return sent = true; };

  // The caret after the emoji is 2 units into the marked text, not 1.
  deliverComposed(composedEvent(Composition, "\U0001F600x", 1), st, send);
  // A caret past the text stops at its end.
  deliverComposed(composedEvent(Composition, "\U0001F600x", 9), st, send);
  // A commit after the composition ended replaces the range the client had marked.
  pending.Pending = TextRange{2, 5};
  // No reconversion is waiting here, so the pending range 2 to 5 is the one replaced, and it is
  // cleared afterwards.
  deliverComposed(composedEvent(TextInput, "z"), st, send);
  EXPECT_EQ(pending.Pending, std::nullopt);
  // A reconversion range wins over nothing pending; without either the text is inserted.
  st.Reconvert = std::make_pair(int64_t{0}, int64_t{1});
  deliverComposed(composedEvent(TextInput, "q"), st, send);
  // Both ranges are gone by now, so the client must get a null one.
  deliverComposed(composedEvent(TextInput, "r"), st, send);

  EXPECT_FALSE(sent);
  // The calls are compared in order. Caret 1 lies after the two units of the emoji, and caret 9 is
  // cut to 2 code points, which are 3 units.
  EXPECT_EQ(client->calls, (std::vector<std::string>{
                               "mark \"\U0001F600x\" sel 2,2",
                               "mark \"\U0001F600x\" sel 3,3",
                               "replace 2-5 \"z\"",
                               "replace 0-1 \"q\"",
                               "replace \"r\"",
                           }));
}

// The record is a plain byte vector, so fields are copied out rather than read through a cast
// pointer.
uint32_t field(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void setField(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(ReconvertTest, StateTextRoundTrip) {
  TextInputState input;
  input.Active = true;
  input.Text = "a\U0001F600bc";  // 5 units
  input.Start = 2;                // code points: "bc" is selected
  input.End = 4;
  ReconvertText text = reconvertText(input);
  EXPECT_EQ(text.A, 3);
  EXPECT_EQ(text.B, 5);

  const int64_t size = fillReconvertString(text, nullptr);
  ASSERT_EQ(size, 32 + 2 * 5);
  // The 8 spare bytes filled with 0xAA reveal a write past the end of the record.
  std::vector<uint8_t> buf(static_cast<size_t>(size) + 8, 0xAA);
  // One byte less than needed must already be refused; the same buffer is then used with the right
  // size.
  setField(buf, 0, static_cast<uint32_t>(size - 1));
  EXPECT_EQ(fillReconvertString(text, buf.data()), 0) << "a record too small is refused";
  setField(buf, 0, static_cast<uint32_t>(size));
  ASSERT_EQ(fillReconvertString(text, buf.data()), size);
  // In order: 42 bytes in all, version 0, 5 units of text at byte 32, then length 2 at byte offset
  // 6, given once for the composition and once for the target.
  const uint32_t want[8] = {42, 0, 5, 32, 2, 6, 2, 6};
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(field(buf, 4 * i), want[i]) << "field " << i;
  std::u16string units(5, 0);
  std::memcpy(units.data(), buf.data() + 32, 10);
  EXPECT_EQ(units, u"a\U0001F600bc");
  EXPECT_EQ(buf[42], 0xAA) << "no terminator is written";

  // The input method confirms the emoji (units 1 to 3): code points 1 to 2 of the text.
  setField(buf, 20, 2);
  setField(buf, 16, 2);
  EXPECT_EQ(confirmReconvert(text, input, buf.data()), std::make_pair(int64_t{1}, int64_t{2}));
  // A range past the text is refused.
  setField(buf, 20, 8);
  // Byte offset 8 is unit 4, and 2 more units end at 6, beyond the 5 units of text.
  setField(buf, 16, 2);
  EXPECT_EQ(confirmReconvert(text, input, buf.data()), std::nullopt);
}

TEST(ReconvertTest, ClientTextGivesClientOffsets) {
  auto client = std::make_shared<fakeClient>(u"one two three");
  // Units 4 to 7 are the word "two". The whole text fits in the requested context, so offsets in
  // the excerpt equal client offsets.
  client->sel = {4, 7};
  TextInputState input;
  input.Active = true;
  input.Client = client;
  ReconvertText text = reconvertText(input);
  EXPECT_EQ(text.Text, u"one two three");
  EXPECT_EQ(text.A, 4);
  EXPECT_EQ(text.B, 7);
  std::vector<uint8_t> buf(static_cast<size_t>(fillReconvertString(text, nullptr)));
  // The vector starts out as zeros, and a size field of 0 would make the fill return 0.
  setField(buf, 0, static_cast<uint32_t>(buf.size()));
  ASSERT_GT(fillReconvertString(text, buf.data()), 0);
  EXPECT_EQ(field(buf, 20), 8u);
  EXPECT_EQ(field(buf, 16), 3u);
  // The input method picks another range than the one offered: byte 16 is unit 8, and 5 units from
  // there are "three".
  setField(buf, 20, 2 * 8);
  setField(buf, 16, 5);
  EXPECT_EQ(confirmReconvert(text, input, buf.data()), std::make_pair(int64_t{8}, int64_t{13}));
}

}  // namespace
}  // namespace kivo::windows
