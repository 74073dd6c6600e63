// The streaming reveal: pace, units, marks and the fade schedule.
#include <gtest/gtest.h>

#include <string>

#include "kivo/ui/markdown/reveal.h"

namespace kivo::markdown {
namespace {

using namespace std::chrono_literals;

const ui::Time t0 = ui::Time{} + 1000s;

TEST(Reveal, PaceOfTheShownEnd) {
  // First frame, 1,000 bytes arrived: 16 ms at 4,000 bytes a second is 64 bytes, then snapped
  // to the end of the word.
  std::string text;
  for (int i = 0; i < 100; i++) text += "abcdefghi ";  // words of 9 letters and a space
  revealState r;
  auto [shown, more] = r.stepAt(t0, text, true, nullptr);
  EXPECT_EQ(shown, 70);
  EXPECT_TRUE(more);
  ASSERT_EQ(r.marks.size(), 1u);
  EXPECT_EQ(r.marks[0].at, 0);

  // A small backlog goes at the floor of 240 bytes a second (4 a frame at 60 Hz); fractions
  // carry over, and a 1 ms frame may add nothing yet still say that more remains.
  revealState s;
  Reveal chars{RevealCharacter, {}, {}};
  std::string ten = "0123456789";
  s.stepAt(t0, "", true, &chars);
  auto a = s.stepAt(t0 + 16666us, ten, true, &chars);
  EXPECT_EQ(a.first, 3);  // 3.99984 bytes
  auto b = s.stepAt(t0 + 33333us, ten, true, &chars);
  EXPECT_EQ(b.first, 7);
  EXPECT_EQ(s.marks.size(), 2u);
  revealState slow;
  slow.stepAt(t0, "", true, &chars);
  auto c = slow.stepAt(t0 + 1ms, ten, true, &chars);  // 0.24 bytes
  EXPECT_EQ(c.first, 0);
  EXPECT_TRUE(c.second);
  EXPECT_TRUE(slow.marks.empty());
  EXPECT_EQ(slow.stepAt(t0 + 2ms, ten, true, &chars).first, 0);  // 0.48
  EXPECT_EQ(slow.stepAt(t0 + 5ms, ten, true, &chars).first, 1);  // 1.2

  // After a pause of two seconds the frame counts as 16 ms.
  revealState p;
  std::string big(4000, 'x');
  p.stepAt(t0, "", true, &chars);
  p.stepAt(t0 + 16ms, big, true, &chars);
  int64_t before = p.shown;
  p.stepAt(t0 + 2016ms, big, true, &chars);
  EXPECT_EQ(p.shown - before, 239);  // backlog 3,744 / 0.25 s × 16 ms
}

TEST(Reveal, WholeTextAtOnce) {
  struct {
    const char* name;
    const char* first;
    bool streamFirst;
    const char* second;
    bool streamSecond;
    Reveal r;
    int64_t shown;
    size_t marks;
  } cases[] = {
      {"finished text", "", false, "hello world", false, {}, 11, 0},
      {"no reveal", "", true, "hello world", true, {RevealNone, {}, {}}, 11, 0},
      {"a replaced text, even a longer one", "hello", false, "goodbye world", true, {}, 13, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    revealState r;
    r.stepAt(t0, c.first, c.streamFirst, &c.r);
    auto [shown, more] = r.stepAt(t0 + 16ms, c.second, c.streamSecond, &c.r);
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(more);
    EXPECT_EQ(r.marks.size(), c.marks);
    EXPECT_EQ(r.fading(), c.marks > 0);
  }
}

TEST(Reveal, StreamEndsMidRevealAndFinishesAtItsPace) {
  std::string text(2000, 'a');
  Reveal chars{RevealCharacter, {}, {}};
  revealState r;
  r.stepAt(t0, text, true, &chars);
  int64_t first = r.shown;
  ASSERT_LT(first, 2000);
  // Finished text while a reveal runs keeps revealing.
  r.stepAt(t0 + 16ms, text, false, &chars);
  EXPECT_GT(r.shown, first);
  EXPECT_LT(r.shown, 2000);
  ui::Time t = t0 + 16ms;
  for (int i = 0; i < 100 && r.shown < 2000; i++) r.stepAt(t += 16ms, text, false, &chars);
  EXPECT_EQ(r.shown, 2000);
  EXPECT_TRUE(r.revealing);
  r.stepAt(t += 16ms, text, false, &chars);
  EXPECT_FALSE(r.revealing);
}

TEST(Reveal, Units) {
  struct {
    const char* name;
    RevealUnit unit;
    std::string text;
    int64_t pos, limit;
    int64_t snapped;  // snap
    int64_t end;      // unitEnd from 0 to the text's end
  } cases[] = {
      {"word: inside a word to past its space", RevealWord, "hello world", 2, 11, 6, -1},
      {"word: past both newlines", RevealWord, "hello\n\nworld", 3, 12, 7, -1},
      {"word: not past the limit", RevealWord, "hello world", 2, 4, 4, -1},
      {"character: never splits a character", RevealCharacter, "a\xC3\xA9z", 2, 4, 3, -1},
      {"sentence: stop and space", RevealSentence, "Hi. How", 0, 7, 4, 4},
      {"sentence: a number's point", RevealSentence, "Pi is 3.14 now", 0, 14, 14, -1},
      {"sentence: closing quote then space", RevealSentence, "He said \"no.\" Then", 0, 18, 14, 14},
      {"sentence: a final stop is not complete", RevealSentence, "Done.", 0, 5, 5, -1},
      {"sentence: an ideographic stop", RevealSentence, "\xE5\xA5\xBD\xE3\x80\x82x", 0, 7, 6, 6},
      {"line", RevealLine, "one\ntwo", 0, 7, 4, 4},
      {"paragraph", RevealParagraph, "one\ntwo\n\nthree", 0, 14, 9, 9},
      {"an unknown unit", static_cast<RevealUnit>(9), "a b", 0, 3, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snap(c.text, c.pos, c.limit, c.unit), c.snapped);
    EXPECT_EQ(unitEnd(c.text, 0, static_cast<int64_t>(c.text.size()), c.unit), c.end);
  }
}

TEST(Reveal, WholeUnitsWhileStreaming) {
  Reveal sentence{RevealSentence, {}, {}};
  revealState r;
  EXPECT_EQ(r.stepAt(t0, "Hi. How", true, &sentence).first, 4);
  EXPECT_EQ(r.stepAt(t0 + 16ms, "Hi. How are you", true, &sentence).first, 4);
  EXPECT_EQ(r.stepAt(t0 + 32ms, "Hi. How are you? ", true, &sentence).first, 17);
  // The end of the stream reveals the unfinished rest.
  EXPECT_EQ(r.stepAt(t0 + 48ms, "Hi. How are you? Fine.", false, &sentence).first, 22);

  // An unknown unit completes nothing while streaming, then goes by characters.
  Reveal odd{static_cast<RevealUnit>(6), {}, {}};
  revealState q;
  EXPECT_EQ(q.stepAt(t0, "abc def", true, &odd).first, 0);
  EXPECT_EQ(q.stepAt(t0 + 16ms, "abc def", false, &odd).first, 3);
}

// A window whose clock is replaced (tests, a restored session) may see time go back: the reveal
// must go on from the new time, and no text may stay faded out.
TEST(Reveal, AClockThatGoesBackNeitherStallsNorHidesText) {
  revealState r;
  const std::string first = "The answer starts", grown = first + " here";
  for (int frame = 0; frame < 10; frame++) r.stepAt(t0 + frame * 100ms, first, true, nullptr);
  ASSERT_EQ(r.shown, static_cast<int64_t>(first.size()));
  const ui::Time back = t0 - 900s;
  int64_t shown = r.shown;
  for (int frame = 1; frame <= 5 && shown < static_cast<int64_t>(grown.size()); frame++) {
    shown = r.stepAt(back + frame * 100ms, grown, true, nullptr).first;
  }
  EXPECT_EQ(shown, static_cast<int64_t>(grown.size()));

  revealState f;
  f.marks = {{0, t0}, {10, t0 + 100ms}};
  EXPECT_FALSE(f.fadeAt(back, false, nullptr));
  EXPECT_FALSE(f.fading());
}

TEST(Reveal, FadeSchedule) {
  revealState r;
  r.marks = {{0, t0}, {10, t0 + 100ms}, {20, t0 + 200ms}};
  fadeFn f = r.fadeAt(t0 + 250ms, false, nullptr);
  ASSERT_TRUE(f);
  // 250 ms, 150 ms and 50 ms of 300: ease-out in sixteenths.
  EXPECT_EQ(f(0), 15.0f / 16);   // t = 0.833: 0.9954
  EXPECT_EQ(f(9), 15.0f / 16);
  EXPECT_EQ(f(10), 14.0f / 16);  // t = 0.5: 0.875
  EXPECT_EQ(f(25), 6.0f / 16);   // t = 0.167: 0.4213
  EXPECT_EQ(f(-1), 1);
  // Marks at least the fade time old drop off; the rest keep their order.
  f = r.fadeAt(t0 + 300ms, false, nullptr);
  ASSERT_EQ(r.marks.size(), 2u);
  EXPECT_EQ(f(5), 1);
  EXPECT_EQ(f(10), 15.0f / 16);
  f = r.fadeAt(t0 + 500ms, false, nullptr);
  EXPECT_FALSE(f);
  EXPECT_TRUE(r.marks.empty());
  EXPECT_FALSE(r.fading());

  // Reduced motion and a negative fade turn fading off and forget the marks.
  Reveal off{RevealWord, {}, -1ms};
  for (bool reduce : {true, false}) {
    revealState s;
    s.marks = {{0, t0}};
    EXPECT_FALSE(s.fadeAt(t0 + 1ms, reduce, reduce ? nullptr : &off));
    EXPECT_TRUE(s.marks.empty());
  }
}

}  // namespace
}  // namespace kivo::markdown
