/*
 * Checks the rope's tree shape, its cached counts and its offset conversions, first on small texts
 * with worked answers and then on long runs of random edits. Two helpers walk the nodes directly,
 * one listing leaf sizes and one recounting every summary from the leaves up. The random tests
 * apply each edit both to the rope and to a plain std::string, then compare counts, positions and
 * bytes. That works only while both sides turn a rune index into the same byte offset, so the
 * string side has its own linear rune walk.
 */
#include "kivo/internal/rope/rope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace kivo::rope {
namespace {

// Leaf sizes in text order.
void leafSizes(const NodePtr& n, std::vector<size_t>* out) {
  if (!n) return;
  if (!n->left) {
    out->push_back(n->text.size());
    return;
  }
  leafSizes(n->left, out);
  leafSizes(n->right, out);
}

// Checks the structural invariants and returns the subtree's summary as recounted from its
// leaves.
Summary check(const NodePtr& n) {
  if (!n) return Summary{};
  if (!n->left) {
    EXPECT_FALSE(n->right);
    EXPECT_FALSE(n->text.empty());
    // A cut at 4096 moves forward to the end of the rune it falls in. The worst case is a
    // four-byte rune starting at 4095, which ends the leaf at 4099.
    EXPECT_LE(n->text.size(), 4099u);
    EXPECT_EQ(n->height, 1);
    // Split derives the right half's counts by subtraction instead of a recount, so a cut that is
    // not on a rune boundary would show up here.
    EXPECT_EQ(n->sum, Summarize(n->text));
    return n->sum;
  }
  EXPECT_TRUE(n->right);
  EXPECT_TRUE(n->text.empty());
  EXPECT_EQ(n->height, std::max(n->left->height, n->right->height) + 1);
  // The height difference of at most 1 is what joinBoundary and balance have to restore after each
  // edit.
  EXPECT_LE(std::abs(n->left->height - n->right->height), 1) << "unbalanced";
  Summary s = add(check(n->left), check(n->right));
  EXPECT_EQ(n->sum, s);
  return s;
}

std::string all(const NodePtr& n) { return Text(n).Slice(0, Sum(n).Bytes); }

TEST(Rope, EmptyText) {
  NodePtr n = Build("");
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(Sum(n), Summary{});
  // With no root, the position lookups return 0 before looking at the index, so 3 needs no
  // clamping.
  EXPECT_EQ(ByteOfRune(n, 3), 0);
  EXPECT_EQ(RuneOfUnit(n, 3), 0);
  EXPECT_EQ(RuneOfByte(n, 3), 0);
  EXPECT_EQ(LineStart(n, 1), 0);
  EXPECT_EQ(Text(n).Slice(0, 10), "");
  EXPECT_EQ(Text(n).RuneAt(0), (std::pair<char32_t, int>{0, 0}));
  int calls = 0;
  WriteResult w = WriteTo(n, [&](std::string_view, std::optional<base::Error>&) {
    ++calls;
    return int64_t{0};
  });
  EXPECT_EQ(w.N, 0);
  EXPECT_FALSE(w.Err);
  // Chunks returns early on an empty range, so the writer never runs, not even with an empty
  // piece.
  EXPECT_EQ(calls, 0);
}

TEST(Rope, BuildCutsLeavesAtRuneBoundaries) {
  NodePtr n = Build(std::string(10000, 'x'));
  std::vector<size_t> sizes;
  leafSizes(n, &sizes);
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  // Three leaves split as one and two: the right side is a branch of height 2, which puts the root
  // at 3.
  EXPECT_EQ(n->height, 3);
  EXPECT_FALSE(n->left->left);  // the first leaf
  EXPECT_EQ(n->left->text.size(), 4096u);

  struct Case {
    size_t at;  // where a three-byte rune starts
    size_t first;
  };
  // The rune at 4095 covers bytes 4095 to 4097, so the leaf ends at 4098. At 4096 the cut already
  // is a boundary, and the rune at 4094 ends at 4097.
  for (Case c : {Case{4095, 4098}, Case{4096, 4096}, Case{4094, 4097}}) {
    std::string s(c.at, 'a');
    s += "\xE2\x82\xAC";  // €
    s += std::string(100, 'b');
    sizes.clear();
    leafSizes(Build(s), &sizes);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], c.first) << c.at;
  }
  // An invalid lead byte at 4095 is a one-byte rune: the leaf ends at 4096.
  std::string bad(4095, 'a');
  bad += "\xE2zz";
  sizes.clear();
  leafSizes(Build(bad), &sizes);
  EXPECT_EQ(sizes[0], 4096u);
}

TEST(Rope, JoinMergesSmallLeaves) {
  // 2000 + 2096 is exactly kLeafBytes, which still merges; one more byte below gives a branch of
  // two leaves.
  NodePtr j = Join(leaf(std::string(2000, 'a')), leaf(std::string(2096, 'b')));
  EXPECT_FALSE(j->left);
  EXPECT_EQ(j->text.size(), 4096u);
  j = Join(leaf(std::string(2000, 'a')), leaf(std::string(2097, 'b')));
  EXPECT_TRUE(j->left);
  EXPECT_EQ(j->height, 2);
}

TEST(Rope, ReplaceRunes) {
  // The é takes two bytes, so rune and byte indices differ after it: runes 1 to 3 are bytes 1 to
  // 4.
  NodePtr n = Build("héllo");
  struct Case {
    int64_t from, to;
    std::string s, want;
  };
  for (const Case& c : std::vector<Case>{
           {1, 3, "E", "hElo"},
           {3, 1, "E", "hElo"},  // swapped ends
           {2, 2, "XY", "héXYllo"},
           {0, 5, "", ""},
           {1, 2, "", "hllo"},
           {-4, 99, "z", "z"},
       }) {
    EXPECT_EQ(all(Replace(n, c.from, c.to, c.s)), c.want) << c.from << ".." << c.to;
  }
  EXPECT_EQ(all(n), "héllo");  // the old root is unchanged
}

TEST(Rope, LinesAndUnits) {
  NodePtr n = Build("a\r\nb\n");
  EXPECT_EQ(Sum(n).Lines, 2);
  EXPECT_EQ(LineStart(n, 1), 3);
  EXPECT_EQ(LineStart(n, 2), 5);
  EXPECT_EQ(LineStart(n, 3), 5);

  n = Build("a\xF0\x9F\x98\x80");  // a, U+1F600
  EXPECT_EQ(Sum(n), (Summary{5, 2, 3, 0}));
  EXPECT_EQ(RuneOfUnit(n, 1), 1);
  EXPECT_EQ(RuneOfUnit(n, 2), 1);  // inside the pair
  EXPECT_EQ(RuneOfUnit(n, 3), 2);
  EXPECT_EQ(Prefix(n, ByteOfRune(n, 2)).Units, 3);

  // The literal is in two parts because a hex escape takes every hex digit that follows, and b is
  // one.
  n = Build("a\xFF" "b");
  EXPECT_EQ(Sum(n), (Summary{3, 3, 3, 0}));
  EXPECT_EQ(ByteOfRune(n, 2), 2);
  EXPECT_EQ(Text(n).RuneAt(1), (std::pair<char32_t, int>{0xFFFD, 1}));
  EXPECT_EQ(Text(n).RuneAt(2), (std::pair<char32_t, int>{'b', 1}));
  EXPECT_EQ(Text(n).RuneAt(3), (std::pair<char32_t, int>{0, 0}));
}

TEST(Rope, SplitAtChildBoundarySharesChildren) {
  NodePtr n = Build(std::string(8192, 'q'));
  ASSERT_TRUE(n->left);
  auto [a, b] = Split(n, n->left->sum.Bytes);
  // Pointer equality, not equal text: a cut exactly between the children joins each side with
  // nothing, which hands back the existing node.
  EXPECT_EQ(a, n->left);
  EXPECT_EQ(b, n->right);
}

TEST(Rope, WriteToStopsOnShortWriteAndErrors) {
  NodePtr n = Build(std::string(10000, 'w'));
  std::string got;
  WriteResult ok = WriteTo(n, [&](std::string_view p, std::optional<base::Error>&) {
    got.append(p);
    return static_cast<int64_t>(p.size());
  });
  EXPECT_EQ(ok.N, 10000);
  EXPECT_FALSE(ok.Err);
  EXPECT_EQ(got, all(n));

  int calls = 0;
  WriteResult shortw = WriteTo(n, [&](std::string_view p, std::optional<base::Error>&) {
    ++calls;
    return static_cast<int64_t>(p.size()) - 1;
  });
  EXPECT_EQ(calls, 1);
  // The bytes a writer did take still count in N, although the piece as a whole failed.
  EXPECT_EQ(shortw.N, 4095);
  ASSERT_TRUE(shortw.Err);
  EXPECT_TRUE(shortw.Err->Is(ErrShortWrite));

  const base::Error disk("disk full");
  calls = 0;
  WriteResult failed = WriteTo(n, [&](std::string_view p, std::optional<base::Error>& err) {
    if (++calls == 2) {
      err = disk;
      return int64_t{10};
    }
    return static_cast<int64_t>(p.size());
  });
  // The count is added before the error is looked at, so the 10 bytes of the failing second call
  // are included.
  EXPECT_EQ(failed.N, 4096 + 10);
  ASSERT_TRUE(failed.Err);
  EXPECT_TRUE(failed.Err->Is(disk));
}

TEST(Rope, ChunksAreViewsOfTheRange) {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "ab\xC3\xA9";  // 12000 bytes
  NodePtr n = Build(s);
  std::string got;
  int pieces = 0;
  Chunks(n, 100, 9000, [&](std::string_view p) {
    got.append(p);
    ++pieces;
    return true;
  });
  EXPECT_EQ(got, s.substr(100, 8900));
  // The leaves hold 4096, 4096 and 3808 bytes, so the range gives pieces of 3996, 4096 and 808
  // bytes, 8900 in all.
  EXPECT_EQ(pieces, 3);
  pieces = 0;
  Chunks(n, 100, 9000, [&](std::string_view) { return ++pieces < 2; });
  EXPECT_EQ(pieces, 2);
}

// The model: byte offset of rune r in a UTF-8 string, counting invalid bytes as runes.
int64_t modelByteOfRune(const std::string& s, int64_t r) {
  int64_t i = 0, k = 0;
  while (i < static_cast<int64_t>(s.size()) && k < r) {
    i += base::utf8::DecodeRune(std::string_view(s).substr(static_cast<size_t>(i))).size;
    ++k;
  }
  return i;
}

TEST(Rope, RandomEditsMatchAStringModel) {
  std::mt19937 rng(12345);
  // Each piece is either whole runes or a byte that can never belong to one, so no edit here fuses
  // bytes across a seam. The two long pieces make the text outgrow a single leaf.
  const std::vector<std::string> pieces = {
      "a", "bc", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
      std::string(700, 'z'), std::string(3000, 'y') + "\xE4\xB8\xAD\n"};
  std::string model;
  NodePtr n;
  for (int step = 0; step < 1500; ++step) {
    int64_t runes = Sum(n).Runes;
    std::uniform_int_distribution<int64_t> pos(0, runes);
    int64_t a = pos(rng), b = pos(rng);
    if (rng() % 3 != 0) b = a;  // mostly inserts
    std::string ins;
    int parts = static_cast<int>(rng() % 4);
    for (int k = 0; k < parts; ++k) ins += pieces[rng() % pieces.size()];
    n = Replace(n, a, b, ins);
    // Replace accepts its ends in either order, so the model has to sort them. Both offsets must
    // be taken before the model changes.
    int64_t lo = modelByteOfRune(model, std::min(a, b)), hi = modelByteOfRune(model, std::max(a, b));
    model.replace(static_cast<size_t>(lo), static_cast<size_t>(hi - lo), ins);
    ASSERT_EQ(Sum(n), Summarize(model)) << "step " << step;
    if (step % 50 == 0) {
      check(n);
      ASSERT_EQ(all(n), model);
    }
    // pos still spans the rune count from before the edit; the remainder brings r into the new
    // text, its end included.
    int64_t r = pos(rng) % (Sum(n).Runes + 1);
    ASSERT_EQ(ByteOfRune(n, r), modelByteOfRune(model, r));
    int64_t at = ByteOfRune(n, r);
    ASSERT_EQ(Prefix(n, at), Summarize(std::string_view(model).substr(0, static_cast<size_t>(at))));
    int64_t units = Prefix(n, at).Units;
    ASSERT_EQ(RuneOfUnit(n, units), r);
    // Reaches one past the last line, where LineStart gives the byte count.
    int64_t line = static_cast<int64_t>(rng() % (Sum(n).Lines + 2));
    size_t want = 0;
    for (int64_t k = 0; k < line && k < Sum(n).Lines; ++k) want = model.find('\n', want) + 1;
    if (line > Sum(n).Lines) want = model.size();
    ASSERT_EQ(LineStart(n, line), static_cast<int64_t>(want)) << line;
    int64_t x = static_cast<int64_t>(rng() % (model.size() + 1));
    int64_t y = static_cast<int64_t>(rng() % (model.size() + 1));
    ASSERT_EQ(Text(n).Slice(x, y), x < y ? model.substr(static_cast<size_t>(x), static_cast<size_t>(y - x)) : "");
  }
  // The last full check in the loop was at step 1450, so the final edits still need one.
  check(n);
  EXPECT_EQ(all(n), model);
}

// Edits among broken sequences (lead bytes cut short, stray continuation bytes): deleting what
// stands between a lead byte and the continuation bytes it lacks, or inserting either next to
// the other, joins them into one rune, also where the two sides are whole subtrees of
// several leaves. Every leaf must still end on a rune of the whole text, so that the counts
// add up to those of the text and a position reads the same in the leaves as in the text.
TEST(Rope, EditsThatJoinBrokenSequencesKeepTheCounts) {
  // A lead followed by a fitting tail becomes one rune: E2 and 82 AC count as three invalid bytes
  // while apart, but as a single three-byte rune once adjacent.
  const std::vector<std::string> leads = {"", "\xE2", "\xE2\x82", "\xF0\x9F", "\xF0", "\xC3"};
  const std::vector<std::string> tails = {"", "\x82\xAC", "\xAC", "\x98\x80", "\x9F\x98\x80", "\xA9", "\x80"};
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    // A block: stray continuation bytes, a run of one to several leaves, an open lead.
    auto block = [&] {
      return pick(tails) + std::string(std::uniform_int_distribution<size_t>(1, 12000)(rng), 'y') + pick(leads);
    };
    std::string model;
    // The x keeps each open lead apart from the next block's stray bytes, so deleting that one
    // rune can fuse them across large subtrees.
    for (int k = 0; k < 4; ++k) model += block() + "x";
    NodePtr n = Build(model);
    for (int step = 0; step < 120; ++step) {
      const int64_t runes = Sum(n).Runes;
      // Mostly next to a byte beyond ASCII, where edits join and part sequences.
      int64_t a = std::uniform_int_distribution<int64_t>(0, runes)(rng);
      std::vector<size_t> high;
      for (size_t i = 0; i < model.size(); ++i) {
        if (static_cast<unsigned char>(model[i]) >= 0x80) high.push_back(i);
      }
      if (!high.empty() && rng() % 4 != 0) {
        const size_t at = high[rng() % high.size()];
        // The prefix may stop inside a rune and count its bytes singly, so this index is only near
        // the chosen byte. The shift by -1 to 1 varies the side, and the clamp below keeps it in
        // range.
        a = Summarize(std::string_view(model).substr(0, at)).Runes + static_cast<int64_t>(rng() % 3) - 1;
      }
      a = std::clamp<int64_t>(a, 0, runes);
      const int64_t b = std::min(runes, a + static_cast<int64_t>(rng() % 3));
      std::string ins;
      // The first case leaves ins empty, a pure deletion of up to two runes. The last puts a tail
      // in front and a lead behind, so either end can fuse with its neighbour.
      switch (rng() % 4) {
        case 0: break;
        case 1: ins = pick(leads) + pick(tails); break;
        case 2: ins = block(); break;
        default: ins = pick(tails) + "x" + pick(leads); break;
      }
      const int64_t lo = modelByteOfRune(model, a), hi = modelByteOfRune(model, b);
      n = Replace(n, a, b, ins);
      model.replace(static_cast<size_t>(lo), static_cast<size_t>(hi - lo), ins);
      const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // The rope's total is a sum over leaves while the model is decoded in one walk, so a rune
      // left divided between two leaves would make them differ.
      ASSERT_EQ(Sum(n), Summarize(model)) << at;
      const int64_t r = std::uniform_int_distribution<int64_t>(0, Sum(n).Runes)(rng);
      const int64_t byte = ByteOfRune(n, r);
      ASSERT_EQ(byte, modelByteOfRune(model, r)) << at;
      ASSERT_EQ(Prefix(n, byte), Summarize(std::string_view(model).substr(0, static_cast<size_t>(byte)))) << at;
      // The rune holding a byte, mostly one near a join.
      int64_t x = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(model.size()) + 1)(rng);
      // Half the time x moves to within three bytes of the edit's start, but never above the value
      // just drawn.
      if (rng() % 2 == 0) x = std::clamp<int64_t>(lo + static_cast<int64_t>(rng() % 7) - 3, 0, x);
      // Counts the runes that end at or before x. For a one-byte rune followed by a three-byte one
      // and x = 2, the ends are 1 and 4, so the holder is rune 1. Past the end it is the rune
      // count, as in RuneOfByte.
      int64_t holder = 0;
      for (int64_t i = 0; i < static_cast<int64_t>(model.size()); ++holder) {
        i += base::utf8::DecodeRune(std::string_view(model).substr(static_cast<size_t>(i))).size;
        if (i > x) break;  // the rune runs across x
      }
      ASSERT_EQ(RuneOfByte(n, x), holder) << at << " byte " << x;
      if (step % 20 == 0) {
        check(n);
        ASSERT_EQ(all(n), model) << at;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::rope
