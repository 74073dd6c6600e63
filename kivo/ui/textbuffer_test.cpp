#include "kivo/ui/textbuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace kivo::ui {
namespace {

// Fragments the random texts are made of: ASCII, two-, three- and four-byte characters, an
// invalid byte, a combining sequence, a carriage return and line feeds.
const std::vector<std::string> kFragments = {"a", "b", " ", "\n", "\n", "é", "中", "😀", "\xff", "e\u0301", "\r", "_"};

std::string randomText(std::mt19937& rng, int maxFragments) {
  std::string s;
  int k = std::uniform_int_distribution<int>(0, maxFragments)(rng);
  for (int i = 0; i < k; ++i) s += kFragments[rng() % kFragments.size()];
  return s;
}

// The offsets of every code point of s, decoded one by one (plus one final entry).
struct decoded {
  std::vector<int64_t> bytes, units;
  std::vector<char32_t> runes;
};

decoded decode(const std::string& s) {
  decoded d;
  int64_t u = 0;
  base::utf8::ForEachRune(s, [&](char32_t r, size_t at, size_t) {
    d.bytes.push_back(static_cast<int64_t>(at));
    d.units.push_back(u);
    d.runes.push_back(r);
    u += r > 0xFFFF ? 2 : 1;
  });
  d.bytes.push_back(static_cast<int64_t>(s.size()));
  d.units.push_back(u);
  return d;
}

buffer inMode(const std::string& s, bool rope) {
  buffer b;
  if (rope) {
    b.setSnapshot(TextSnapshot(rope::Build(s), 7));
  } else {
    b.set(s);
  }
  return b;
}

// Every conversion and paragraph query against the decoded text.
void expectConsistent(const buffer& b, const std::string& s) {
  decoded d = decode(s);
  int64_t n = static_cast<int64_t>(d.runes.size());
  ASSERT_EQ(b.n, n) << s;
  ASSERT_EQ(b.units, d.units.back()) << s;
  ASSERT_EQ(b.string(), s);
  ASSERT_EQ(b.byteLen(), static_cast<int64_t>(s.size()));
  ASSERT_EQ(b.count(), static_cast<int64_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  int64_t feeds = 0;
  std::vector<int64_t> starts = {0};
  for (int64_t i = 0; i <= n; ++i) {
    ASSERT_EQ(b.byteOf(i), d.bytes[static_cast<size_t>(i)]) << s << " at " << i;
    ASSERT_EQ(b.utf16At(i), d.units[static_cast<size_t>(i)]) << s << " at " << i;
    ASSERT_EQ(b.para(i), feeds) << s << " at " << i;
    if (i < n && d.runes[static_cast<size_t>(i)] == '\n') {
      ++feeds;
      starts.push_back(i + 1);
    }
  }
  for (int64_t u = 0; u <= d.units.back(); ++u) {
    // The code point holding unit u: inside a surrogate pair, the pair's.
    int64_t want = std::upper_bound(d.units.begin(), d.units.end(), u) - d.units.begin() - 1;
    ASSERT_EQ(b.runeAtUTF16(u), std::min(want, n)) << s << " unit " << u;
  }
  for (int64_t x = 0; x <= static_cast<int64_t>(s.size()); ++x) {
    // The code point holding byte x: inside a sequence, the sequence's.
    int64_t want = std::upper_bound(d.bytes.begin(), d.bytes.end(), x) - d.bytes.begin() - 1;
    want = std::min(want, n);
    ASSERT_EQ(b.runeOfByte(x), std::make_pair(want, d.bytes[static_cast<size_t>(want)])) << s << " byte " << x;
  }
  for (size_t p = 0; p < starts.size(); ++p) {
    int64_t start = starts[p];
    int64_t end = p + 1 < starts.size() ? starts[p + 1] - 1 : n;
    ASSERT_EQ(b.start(static_cast<int64_t>(p)), start);
    ASSERT_EQ(b.end(static_cast<int64_t>(p)), end);
    ASSERT_EQ(b.text(static_cast<int64_t>(p)),
              s.substr(static_cast<size_t>(d.bytes[static_cast<size_t>(start)]),
                       static_cast<size_t>(d.bytes[static_cast<size_t>(end)] - d.bytes[static_cast<size_t>(start)])));
  }
  EXPECT_EQ(b.byteOf(-3), 0);
  EXPECT_EQ(b.byteOf(n + 5), static_cast<int64_t>(s.size()));
  EXPECT_EQ(b.utf16At(n + 5), d.units.back());
  EXPECT_EQ(b.runeAtUTF16(-1), 0);
  EXPECT_EQ(b.runeAtUTF16(d.units.back() + 9), n);
  EXPECT_EQ(b.runeOfByte(-2), (std::pair<int64_t, int64_t>(0, 0)));
  EXPECT_EQ(b.runeOfByte(static_cast<int64_t>(s.size()) + 4), std::make_pair(n, static_cast<int64_t>(s.size())));
}

TEST(Buffer, IndexAndConversions) {
  struct tc {
    std::string text;
    int64_t n, units, paras;
  };
  const tc cases[] = {
      {"", 0, 0, 1},
      {"abc\n", 4, 4, 2},            // an empty last paragraph
      {"a\xF0\x9F\x98\x80" "b", 3, 4, 1},  // a code point above U+FFFF is two units
      {"\xff\xfe\n\xC3", 4, 4, 2},      // invalid bytes: one code point and one unit each
      {"\n\n", 2, 2, 3},
      {"héllo\n中文\r\n😀😀", 12, 14, 3},
  };
  for (const tc& c : cases) {
    for (bool rope : {false, true}) {
      SCOPED_TRACE(c.text + (rope ? " (rope)" : ""));
      buffer b = inMode(c.text, rope);
      EXPECT_EQ(b.n, c.n);
      EXPECT_EQ(b.units, c.units);
      EXPECT_EQ(b.count(), c.paras);
      expectConsistent(b, c.text);
    }
  }
  buffer pair = inMode("a\xF0\x9F\x98\x80" "b", false);
  EXPECT_EQ(pair.utf16At(2), 3);
  EXPECT_EQ(pair.runeAtUTF16(2), 1);  // inside the pair: rounds down
  buffer trailing = inMode("ab\n", false);
  EXPECT_EQ(trailing.end(0), 2);  // the line feed's position
  EXPECT_EQ(trailing.text(1), "");
}

TEST(Buffer, RandomTextsConvertLikeADecoder) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    std::string s = randomText(rng, 30);
    for (bool rope : {false, true}) expectConsistent(inMode(s, rope), s);
  }
}

TEST(Buffer, ReplaceAcrossParagraphsKeepsOtherCaches) {
  buffer b;
  b.set("p0\np1\np2\np3\np4");
  for (paragraph& q : b.paras) q.h = 20;
  uint64_t v = b.version;
  // Paragraphs 1..3 lose the text between "p|1" and "p|3"; one line feed comes back.
  replaced r = b.replace(4, 10, "X\nY");
  EXPECT_EQ(b.string(), "p0\npX\nY3\np4");
  EXPECT_EQ(r.first, 1);
  ASSERT_EQ(r.old.size(), 3u);
  EXPECT_EQ(r.old[2].rune, 9);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(b.version, v + 1);
  ASSERT_EQ(b.count(), 4);
  EXPECT_EQ(b.paras[1].rune, 3);  // keeps its offsets...
  EXPECT_EQ(b.paras[1].h, 0);     // ...and loses its cache
  EXPECT_EQ(b.paras[2].rune, 6);
  EXPECT_EQ(b.paras[2].h, 0);
  EXPECT_EQ(b.paras[0].h, 20);  // untouched paragraphs keep theirs
  EXPECT_EQ(b.paras[3].h, 20);
  EXPECT_EQ(b.paras[3].rune, 9);
  expectConsistent(b, "p0\npX\nY3\np4");
}

TEST(Buffer, RandomReplacesMatchAFreshIndex) {
  std::mt19937 rng(5);
  for (bool rope : {false, true}) {
    std::string model = randomText(rng, 20);
    buffer b = inMode(model, rope);
    for (int step = 0; step < 400; ++step) {
      decoded d = decode(model);
      int64_t n = static_cast<int64_t>(d.runes.size());
      int64_t a = std::uniform_int_distribution<int64_t>(0, n)(rng);
      int64_t z = std::uniform_int_distribution<int64_t>(a, std::min(n, a + 6))(rng);
      std::string text = randomText(rng, 4);
      int64_t paras = b.count();
      replaced r = b.replace(a, z, text);
      model = model.substr(0, static_cast<size_t>(d.bytes[static_cast<size_t>(a)])) + text +
              model.substr(static_cast<size_t>(d.bytes[static_cast<size_t>(z)]));
      ASSERT_EQ(b.count(), paras - static_cast<int64_t>(r.old.size()) + r.count);
      buffer fresh;
      fresh.set(model);
      ASSERT_EQ(b.string(), model);
      ASSERT_EQ(b.n, fresh.n);
      ASSERT_EQ(b.units, fresh.units);
      ASSERT_EQ(b.count(), fresh.count());
      if (!rope) {
        for (size_t i = 0; i < fresh.paras.size(); ++i) {
          ASSERT_EQ(b.paras[i].rune, fresh.paras[i].rune) << model;
          ASSERT_EQ(b.paras[i].byte, fresh.paras[i].byte) << model;
          ASSERT_EQ(b.paras[i].units, fresh.paras[i].units) << model;
        }
      }
    }
    expectConsistent(b, model);
  }
}

// The caret stops of a buffer, forward from 0 and backward from the end.
std::pair<std::vector<int64_t>, std::vector<int64_t>> caretStops(const buffer& b, graphemes& g) {
  std::vector<int64_t> forward = {0}, backward = {b.n};
  for (int64_t p = 0; p < b.n;) forward.push_back(p = g.next(b, p));
  for (int64_t p = b.n; p > 0;) backward.push_back(p = g.prev(b, p));
  return {forward, backward};
}

// Where the caret goes from each position of [from, to), right and left.
std::vector<std::pair<int64_t, int64_t>> caretMoves(const buffer& b, graphemes& g, int64_t from, int64_t to) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t p = std::max<int64_t>(from, 0); p < std::min(to, b.n + 1); ++p) {
    out.emplace_back(g.next(b, p), g.prev(b, p));
  }
  return out;
}

// Edits of text that holds broken sequences: a lead byte whose sequence is cut short, stray
// continuation bytes, whole characters among them. An edit can join the pieces on either
// side of it into one character (deleting what stood between a lead byte and its missing
// continuation bytes, or inserting either next to the other), so the code points it adds or
// removes are not those of its own text. After every edit the kept buffer (and its kept
// caret cursor) must agree with a buffer made afresh from the same bytes. In rope mode, runs
// longer than a leaf put seams among the edits; there the caret is compared around the edit
// after every step (every stop of a long text reads the rope) and everywhere at the end.
TEST(Buffer, EditsAmongBrokenSequencesMatchAFreshBuffer) {
  const std::vector<std::string> bytes = {"a", "\n", "\xC3", "\xA9", "\xE2", "\x82", "\xAC", "\xF0",
                                          "\x9F", "\x98", "\x80", "\xFF", "e", "\xCC\x81", "\r"};
  for (bool rope : {false, true}) {
    for (uint32_t seed = 1; seed <= (rope ? 8u : 40u); ++seed) {
      std::mt19937 rng(seed);
      std::string model;
      auto grow = [&](int most) {
        std::string out;
        for (int k = std::uniform_int_distribution<int>(0, most)(rng); k > 0; --k) out += bytes[rng() % bytes.size()];
        if (rope && model.size() < 5000 && rng() % 4 == 0) {
          out += std::string(std::uniform_int_distribution<size_t>(1, 4500)(rng), 'y');
        }
        return out;
      };
      model = grow(12);
      buffer b = inMode(model, rope);
      graphemes kept;
      for (int step = 0; step < 60; ++step) {
        decoded d = decode(model);
        const int64_t n = static_cast<int64_t>(d.runes.size());
        const int64_t a = std::uniform_int_distribution<int64_t>(0, n)(rng);
        const int64_t z = std::uniform_int_distribution<int64_t>(a, std::min(n, a + 3))(rng);
        const std::string text = rng() % 3 == 0 ? std::string() : grow(3);
        b.replace(a, z, text);
        model = model.substr(0, static_cast<size_t>(d.bytes[static_cast<size_t>(a)])) + text +
                model.substr(static_cast<size_t>(d.bytes[static_cast<size_t>(z)]));
        const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                               (rope ? " (rope)" : "");
        buffer fresh = inMode(model, rope);
        ASSERT_EQ(b.string(), model) << at;
        ASSERT_EQ(b.n, fresh.n) << at;
        ASSERT_EQ(b.units, fresh.units) << at;
        ASSERT_EQ(b.count(), fresh.count()) << at;
        for (size_t i = 0; !rope && i < fresh.paras.size(); ++i) {
          ASSERT_EQ(b.paras[i].rune, fresh.paras[i].rune) << at;
          ASSERT_EQ(b.paras[i].units, fresh.paras[i].units) << at;
        }
        graphemes g;
        const int64_t reach = a + static_cast<int64_t>(text.size()) + 8;
        ASSERT_EQ(caretMoves(b, kept, a - 8, reach), caretMoves(fresh, g, a - 8, reach)) << at;
        if (!rope || step == 59) {
          ASSERT_EQ(caretStops(b, kept), caretStops(fresh, g)) << at;
          ASSERT_NO_FATAL_FAILURE(expectConsistent(b, model)) << at;
        }
      }
    }
  }
}

// A text streamed in random pieces of single bytes (lead bytes, continuation bytes, invalid
// bytes, line feeds), so that pieces cut characters anywhere and complete or break the one
// before them, and now and then cut back anywhere first: after every append the buffer holds
// what one set of the whole text makes, the same counts and the same offsets of every
// paragraph, and its last paragraph's caches are gone.
TEST(Buffer, AppendsMatchASetOfTheWholeText) {
  const std::vector<std::string> bytes = {"a", "\n", "\xC3", "\xA9", "\xE2", "\x82", "\xAC", "\xF0",
                                          "\x9F", "\x98", "\x80", "\xFF", "e", "\xCC\x81", "\r", "中", "😀"};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::string model;
    buffer b;
    b.set(model);
    for (int step = 0; step < 80; ++step) {
      std::string tail;
      for (int k = std::uniform_int_distribution<int>(0, 6)(rng); k > 0; --k) tail += bytes[rng() % bytes.size()];
      b.paras.back().spans = "cached";
      if (rng() % 4 == 0) {
        // Cut where the text's last bytes read otherwise now, or anywhere; at most a few bytes
        // before the place asked for, where it would split a character.
        const size_t keep = rng() % 2 == 0 ? model.size() - std::min<size_t>(model.size(), rng() % 6) : rng() % (model.size() + 1);
        const size_t at = b.cutBack(keep);
        ASSERT_LE(at, keep);
        ASSERT_GE(at + 4, keep);
        model.resize(at);
      }
      b.append(tail);
      model += tail;
      const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      buffer fresh;
      fresh.set(model);
      ASSERT_EQ(b.string(), model) << at;
      ASSERT_EQ(b.n, fresh.n) << at;
      ASSERT_EQ(b.units, fresh.units) << at;
      ASSERT_EQ(b.count(), fresh.count()) << at;
      for (size_t i = 0; i < fresh.paras.size(); ++i) {
        ASSERT_EQ(b.paras[i].rune, fresh.paras[i].rune) << at;
        ASSERT_EQ(b.paras[i].byte, fresh.paras[i].byte) << at;
        ASSERT_EQ(b.paras[i].units, fresh.paras[i].units) << at;
      }
      ASSERT_EQ(b.paras.back().spans, "") << at;
      ASSERT_NO_FATAL_FAILURE(expectConsistent(b, model)) << at;
    }
  }
}

TEST(Buffer, Words) {
  struct tc {
    std::string text;
    int64_t pos;
    int64_t next, prev;
    std::pair<int64_t, int64_t> word;
  };
  const tc cases[] = {
      {"", 0, 0, 0, {0, 0}},
      {"foo  bar", 4, 8, 0, {3, 5}},  // inside the spaces: the run of spaces
      {"foo  bar", 1, 3, 0, {0, 3}},
      {"foo  bar", 6, 8, 5, {5, 8}},
      {"foo  bar", 20, 8, 5, {5, 8}},  // past the end: the last character's word
      {"foo\nbar", 3, 7, 0, {3, 3}},   // a line feed is never part of a word
      {"a.\nb", 2, 4, 0, {1, 2}},      // on a line feed: the non-word run ending at it
      {"x_1 élan 中文", 4, 8, 0, {4, 8}},  // letters of any script, digits and "_"
      {"x_1 élan 中文", 9, 11, 4, {9, 11}},
      {"--ab--", 0, 4, 0, {0, 2}},
  };
  for (const tc& c : cases) {
    for (bool rope : {false, true}) {
      SCOPED_TRACE(c.text + " at " + std::to_string(c.pos) + (rope ? " (rope)" : ""));
      buffer b = inMode(c.text, rope);
      EXPECT_EQ(b.nextWord(c.pos), c.next);
      EXPECT_EQ(b.prevWord(c.pos), c.prev);
      EXPECT_EQ(b.wordAt(c.pos), c.word);
    }
  }
}

TEST(Graphemes, StepsNeverSplitAUserPerceivedCharacter) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 5 code points
  const std::string flag = "\U0001F1EB\U0001F1F7";                          // 2
  struct tc {
    std::string text;
    std::vector<int64_t> stops;  // every boundary from 0 to n
  };
  const tc cases[] = {
      {"", {0}},
      {"a" + family + "b", {0, 1, 6, 7}},
      {flag + flag, {0, 2, 4}},
      {"e\u0301\u0302x", {0, 3, 4}},     // combining marks stay with their base
      {"a\r\nb", {0, 1, 3, 4}},          // CR LF is one character, across the paragraph break
      {"ab\n\nc", {0, 1, 2, 3, 4, 5}},
  };
  for (const tc& c : cases) {
    for (bool rope : {false, true}) {
      SCOPED_TRACE(c.text + (rope ? " (rope)" : ""));
      buffer b = inMode(c.text, rope);
      graphemes g;
      std::vector<int64_t> forward = {0};
      for (int64_t p = 0; p < b.n;) forward.push_back(p = g.next(b, p));
      EXPECT_EQ(forward, c.stops);
      std::vector<int64_t> backward = {b.n};
      for (int64_t p = b.n; p > 0;) backward.insert(backward.begin(), p = g.prev(b, p));
      EXPECT_EQ(backward, c.stops);
      EXPECT_EQ(g.next(b, b.n), b.n);
      EXPECT_EQ(g.prev(b, 0), 0);
    }
  }
}

TEST(Graphemes, RecomputedAfterAnEdit) {
  buffer b;
  b.set("ab");
  graphemes g;
  EXPECT_EQ(g.next(b, 0), 1);
  b.replace(1, 1, "\u0301");  // a combining mark joins the "a"
  EXPECT_EQ(g.next(b, 0), 2);
}

TEST(Heights, FindsParagraphsByOffset) {
  std::vector<paragraph> paras(4);
  heights hs;
  hs.reset(paras);
  hs.est = 20;
  struct tc {
    double y;
    int64_t para;
  };
  for (tc c : {tc{-5, 0}, tc{0, 0}, tc{19.9, 0}, tc{20, 1}, tc{39.9, 1}, tc{40, 2}, tc{79.9, 3}, tc{500, 3}}) {
    EXPECT_EQ(hs.at(c.y), c.para) << c.y;
  }
  // Measuring paragraph 1 at 50 moves everything below it.
  hs.add(1, 50, -1);
  EXPECT_EQ(hs.top(2), 70);
  EXPECT_EQ(hs.at(69.9), 1);
  EXPECT_EQ(hs.at(70), 2);
  EXPECT_EQ(hs.totals(), (std::pair<double, int64_t>{50, 3}));
  heights none;
  none.reset({});
  EXPECT_EQ(none.at(10), 0);
}

TEST(Heights, MatchPlainSumsUnderRandomMeasurements) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    size_t m = 1 + rng() % 40;
    std::vector<paragraph> paras(m);
    for (paragraph& q : paras) q.h = rng() % 2 ? static_cast<float>(1 + rng() % 30) : 0;
    heights hs;
    hs.reset(paras);
    hs.est = 7;
    for (int k = 0; k < 30; ++k) {
      size_t i = rng() % m;
      float h = rng() % 3 ? static_cast<float>(1 + rng() % 30) : 0;
      hs.add(static_cast<int64_t>(i), static_cast<double>(h) - paras[i].h, (paras[i].h > 0) - (h > 0));
      paras[i].h = h;
      double top = 0;
      for (size_t j = 0; j <= m; ++j) {
        ASSERT_EQ(hs.top(static_cast<int64_t>(j)), top);
        if (j == m) break;
        double hj = paras[j].h > 0 ? paras[j].h : 7;
        // A y inside paragraph j, and one on its top edge, both find it.
        ASSERT_EQ(hs.at(top + hj / 2), static_cast<int64_t>(j));
        ASSERT_EQ(hs.at(top), static_cast<int64_t>(j));
        top += hj;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::ui
