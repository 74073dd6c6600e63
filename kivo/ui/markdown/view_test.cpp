// The view's frame: blocks to elements, spacing, caches, hooks, themes and streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>

#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

TEST(View, BlocksToElements) {
  struct {
    const char* name;
    const char* src;
    const char* outline;
  } cases[] = {
      {"headings carry role and level", "# One\n\n###### Six\n",
       "text role=45 level=1 \"One\"\ntext role=45 level=6 \"Six\"\n"},
      {"a paragraph with a link piece", "a [b](https://x.org) c\n",
       "text \"a \"\n  text role=5 \"\"\n    text \"b\"\n  text \" c\"\n"},
      {"a paragraph that starts with a link", "[b](https://x.org) c\n", "text \"\"\n  text role=5 \"\"\n    text \"b\"\n  text \" c\"\n"},
      {"nested lists with task boxes", "- a\n  - [ ] b\n    - [x] c\n      - d\n",
       "box role=13\n"
       "  row role=29\n    row\n      text role=1 \"\xE2\x80\xA2\"\n    box\n      text \"a\"\n"
       "      box role=13\n        row role=29\n          row\n            box role=6 checked=1\n"
       "          box\n            text \"b\"\n"
       "            box role=13\n              row role=29\n                row\n                  box role=6 checked=2\n"
       "                box\n                  text \"c\"\n"
       "                  box role=13\n                    row role=29\n                      row\n"
       "                        text role=1 \"\xE2\x96\xAA\"\n                      box\n                        text \"d\"\n"},
      {"an ordered list numbers from its start", "3. a\n4. b\n",
       "box role=13\n  row role=29\n    row\n      text \"3.\"\n    box\n      text \"a\"\n"
       "  row role=29\n    row\n      text \"4.\"\n    box\n      text \"b\"\n"},
      {"a task item of an ordered list has a box and still counts", "1. [x] a\n2. b\n",
       "box role=13\n  row role=29\n    row\n      box role=6 checked=2\n    box\n      text \"a\"\n"
       "  row role=29\n    row\n      text \"2.\"\n    box\n      text \"b\"\n"},
      {"a quote holds its blocks", "> a\n>\n> b\n", "box\n  text \"a\"\n  text \"b\"\n"},
      {"a thematic break", "a\n\n---\n", "text \"a\"\nbox\n"},
      {"an HTML block as source", "<div>\nx\n</div>\n", "text \"<div>\nx\n</div>\"\n"},
      {"a math block as source", "$$\nx^2\n$$\n", "row\n  text \"x^2\"\n"},
      {"a table", "| a | b |\n|---|--:|\n| 1 | 2 |\n",
       "row label=\"Table\"\n  box role=23\n    row role=24\n      box role=26\n        text \"a\"\n      box role=26\n        text \"b\"\n"
       "    row role=24\n      box role=25\n        text \"1\"\n      box role=25\n        text \"2\"\n"},
      {"images only: a placeholder row", "![cat](c.png) ![](d.png)\n",
       "row\n  row role=12 label=\"cat\"\n    text \"cat\"\n  row role=12\n    text \"Image\"\n"},
      {"an image among text stays inline", "see ![cat](c.png)\n", "text \"see [cat]\"\n"},
      {"footnotes: a rule and the notes in a section", "a[^x]\n\n[^x]: note\n",
       "text \"a\"\n  text role=5 \"\"\n    text \"[1]\"\nbox\nrow\n  text \"1.\"\n  box\n    text \"note\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    EXPECT_EQ(outline(w.root()), c.outline);
  }
}

TEST(View, Spacing) {
  struct {
    const char* name;
    const char* src;
    std::vector<float> tops;  // top margins of the root's children, in em of 14 px
  } cases[] = {
      {"blocks, the first without a gap", "a\n\nb\n\nc\n", {0, 0.75f, 0.75f}},
      {"a heading's top is a floor", "a\n\n## H\n\nb\n", {0, 1.4f, 0.55f}},
      {"a heading's bottom replaces block spacing", "# H\n\n- a\n", {0, 0.55f}},
      {"a skipped footnote definition keeps the heading's bottom", "# H\n\n[^a]: n\n\nb[^a]\n",
       {0, 0.55f, 1.2f, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    std::vector<float> tops;
    for (ui::node* n = w.root()->first; n != nullptr; n = n->next) tops.push_back(n->margin[0] / 14);
    ASSERT_EQ(tops.size(), c.tops.size());
    for (size_t i = 0; i < tops.size(); i++) EXPECT_NEAR(tops[i], c.tops[i], 1e-5) << i;
  }
  // Inside an item of a tight list: the heading's bottom, not the item spacing, after a heading;
  // the item spacing between items.
  window tight("- # H\n  b\n- c\n");
  ui::node* item = findRole(tight.root(), ui::RoleListItem);
  ASSERT_NE(item, nullptr);
  ui::node* content = item->first->next;
  EXPECT_EQ(content->first->next->margin[0], 0.55f * 14);
  // Each item sits in the element that keeps it between frames, which holds the spacing.
  ASSERT_NE(item->parent->next, nullptr);
  EXPECT_EQ(item->parent->next->margin[0], 0.25f * 14);
}

TEST(View, OptionsAndHooks) {
  // No Options: defaults, and no image cache of the view's own.
  window none("![a](x.png)\n");
  none.useOpts = false;
  none.settle();
  EXPECT_EQ(outline(none.root()), "row\n  row role=12 label=\"a\"\n    text \"a\"\n");

  // Extensions 0 means all but single-dollar math; a change re-parses from scratch.
  window w("| a |\n|---|\n| b |\n");
  EXPECT_NE(findRole(w.root(), ui::RoleTable), nullptr);
  parser::Document* before = w.state()->doc.get();
  w.opts.Extensions = parser::ExtStrikethrough;
  w.settle();
  EXPECT_NE(w.state()->doc.get(), before);
  EXPECT_EQ(findRole(w.root(), ui::RoleTable), nullptr);

  // A block hook that declines still has its own elements, then the default drawing, in one
  // column; one that accepts replaces the drawing.
  window h("a\n\nb\n");
  h.opts.Block = [](const ui::Context& c, parser::Document& d, int i) {
    ui::Text(c, "hook");
    return d.Source().substr(static_cast<size_t>(d.Block(i).Start), 1) == "b";
  };
  h.settle();
  EXPECT_EQ(outline(h.root()), "box\n  text \"hook\"\n  text \"a\"\nbox\n  text \"hook\"\n");

  // Math and HTML hooks receive the source without trailing newlines.
  window m("$$\nx\ny\n$$\n\n<div>\nz\n</div>\n");
  std::vector<std::string> got;
  m.opts.Math = [&](const ui::Context&, const std::string& s) { got.push_back("math:" + s); };
  m.opts.HTML = [&](const ui::Context&, const std::string& s) { got.push_back("html:" + s); };
  got.clear();
  m.frame();
  EXPECT_EQ(got, (std::vector<std::string>{"math:x\ny", "html:<div>\nz\n</div>"}));
}

std::string textsUnder(const ui::node* n) {
  std::string out;
  for (const ui::node* c = n->first; c != nullptr; c = c->next) {
    if (c->kind == ui::kindText) {
      out += (c->paragraph ? c->ownText : c->text) + " @" + std::to_string(c->x) + "," + std::to_string(c->y) + " " +
             std::to_string(c->w) + "x" + std::to_string(c->h) + "\n";
    }
    out += textsUnder(c);
  }
  return out;
}

// The runs of every rich text node, in tree order.
std::vector<std::vector<ui::Span>> spansUnder(const ui::node* n) {
  std::vector<std::vector<ui::Span>> out;
  for (const ui::node* c = n->first; c != nullptr; c = c->next) {
    if (c->kind == ui::kindText) out.push_back(ui::nodeSpans(c));
    for (std::vector<ui::Span>& s : spansUnder(c)) out.push_back(std::move(s));
  }
  return out;
}

// The text nodes of a view with where they were laid out, in tree order, once the kept
// subtrees that the place pass moved are placed (as they are for any reader of their places).
std::string placedTexts(ui::node* root) {
  ui::memoSettleAll(root);
  return textsUnder(root);
}

// Puts w's view in the one row of a list that keeps its end in view, as a chat shows a reply
// that grows: the earlier part of a long reply scrolls up and out of the list.
void followInList(window& w) {
  auto list = std::make_shared<ui::ListState>();
  list->FollowEnd = true;
  w.around = [&w, list](const ui::Context& c) {
    ui::List(c, list.get(), 1, [&](int64_t) { Stream(c, w.source, &w.opts); }).Grow(1).FillWidth();
  };
}

// A fresh view of w's text at w's size, drawn whole without the reveal (in a list following its
// end, when w's is).
std::unique_ptr<window> freshOf(window& w, const std::shared_ptr<Reveal>& none, bool inList = false) {
  // Opened empty, as w was, when its view goes in a list.
  auto fresh = std::make_unique<window>(inList ? "" : w.source, true, w.host().w, w.host().h);
  fresh->opts.Reveal = none;
  fresh->opts.whole = w.opts.whole;
  if (inList) {
    followInList(*fresh);
    fresh->source = w.source;
  }
  fresh->settle();
  fresh->frame(1s);
  return fresh;
}

// w draws what a fresh view of its text draws: the texts where they stand, the records of its
// elements and the selectable texts; and it commits what the fresh view commits, for the
// pointer, the keyboard, screen readers and copying.
void ExpectAlike(window& w, window& fresh) {
  ASSERT_EQ(placedTexts(w.root()), placedTexts(fresh.root()));
  // The records of every view in the window (a note's text is a view of its own), in an order
  // that does not depend on the states' map.
  auto records = [](window& v) {
    std::vector<std::vector<std::pair<int, int>>> out;
    for (auto& [id, st] : v.rt().states) {
      if (!st->locals) continue;
      for (auto& [key, x] : *st->locals) {
        if (x.type == nullptr || *x.type != typeid(viewState)) continue;
        std::vector<std::pair<int, int>> one;
        for (const elemInfo& e : static_cast<viewState*>(x.v.get())->elems) one.push_back({e.block, e.line});
        out.push_back(std::move(one));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(records(w), records(fresh));
  ASSERT_EQ(ui::testing::selectableOf(w.t->rt()), ui::testing::selectableOf(fresh.t->rt()));
  ASSERT_EQ(ui::testing::stateIDs(w.t->rt()), ui::testing::stateIDs(fresh.t->rt()));
  ui::testing::expectCommittedAlike(*w.t, *fresh.t);
}

void ExpectDrawnLikeAFreshView(window& w, const std::shared_ptr<Reveal>& none, bool inList = false) {
  std::unique_ptr<window> fresh = freshOf(w, none, inList);
  ExpectAlike(w, *fresh);
}

// While a stream grows its last block, the blocks before it keep their elements and layout;
// a kept block is drawn again when what it shows changes, and the view always ends as a fresh
// view of the same text draws it.
TEST(View, StreamKeepsTheBlocksBeforeItsLast) {
  const std::string head =
      "# Title\n\nA paragraph of **words** that wraps onto a second line in a narrow window.\n\n"
      "- one\n- two\n\n```\ncode\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  window w(head + "tail", true);
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  w.opts.Reveal = none;
  w.settle();
  w.frame(1s);
  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    window fresh(w.source, true, w.host().w, w.host().h);
    fresh.opts.Reveal = none;
    fresh.host().dark = w.host().dark;
    fresh.host().prefs = w.host().prefs;
    fresh.rt().prefsKnown = false;
    fresh.rt().darkKnown = false;
    fresh.settle();
    fresh.frame(1s);
    EXPECT_EQ(placedTexts(w.root()), placedTexts(fresh.root()));
    // Every element of the frame, kept or drawn, has its record for copying.
    auto records = [](window& v) {
      std::vector<std::pair<int, int>> out;
      for (const elemInfo& e : v.state()->elems) {
        EXPECT_NE(v.rt().c.root, nullptr);
        out.push_back({e.block, e.line});
      }
      return out;
    };
    EXPECT_EQ(records(w), records(fresh));
  };

  w.source += " grows";
  w.frame();
  EXPECT_EQ(w.state()->drawn, 1);
  same("a word on the last block");

  w.source += "\n\nand a new paragraph";
  w.frame();
  EXPECT_EQ(w.state()->drawn, 2);  // the block that was last and the new one
  same("a new block");

  w.t->SetSize(260, 600);
  same("a narrower window");

  w.t->SetDark(true);
  EXPECT_GT(w.state()->drawn, 1);
  same("a dark theme");

  w.host().prefs.TextScale = 1.5;
  w.rt().prefsKnown = false;
  w.frame();
  EXPECT_GT(w.state()->drawn, 1);
  same("a larger text scale");

  w.source = "# Other\n\n" + w.source.substr(9);
  w.frame();
  EXPECT_GT(w.state()->drawn, 1);
  same("an earlier block that changed");
}

// Finished text keeps its last block as it keeps the others: a frame that builds the view again
// draws no block, while a stream draws its last block in every frame.
TEST(View, FinishedTextKeepsItsLastBlock) {
  struct {
    bool streaming;
    int drawn;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.streaming ? "streaming" : "finished");
    window w("# Title\n\nSome **words** and a [link](https://example.org).\n\nThe last paragraph.\n", c.streaming);
    auto none = std::make_shared<Reveal>();
    none->Unit = RevealNone;
    w.opts.Reveal = none;
    w.settle();
    w.frame(1s);
    w.rt().requestFrame();
    w.frame();
    EXPECT_EQ(w.state()->drawn, c.drawn);
  }
}

// Text in a view inside a memoised element, as a chat shows a message: the text streams, ends,
// is edited anywhere once finished, gains definitions, streams again; the element around the view is built
// again without a change (as a row is when the pointer enters it), or kept whole for frames.
// After every frame the window draws and commits what a fresh window of the same text does.
TEST(View, TextInAKeptElementDrawsLikeAFreshView) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  static const char* const words[] = {"plain", "**strong**", "*em*", "`code`", "[a](/u)", "words", "é", "😀",
                                      "[ref]", "[late]"};
  for (uint32_t seed = 1; seed <= 10; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto block = [&] {
      std::string line;
      for (int k = 0, n = 1 + pick(4); k < n; ++k) line += std::string(k > 0 ? " " : "") + words[pick(10)];
      switch (pick(9)) {
        case 0: return "## " + line + "\n\n";
        case 1: return "```\ncode " + line + "\n```\n\n";
        case 2: return "```\nopen " + line + "\n";  // a fence that stays open
        case 3: return "- " + line + "\n- two\n\n";
        case 4: return "> " + line + "\n\n";
        case 5: return "| " + line + " | b |\n|---|---|\n| 1 | 2 |\n\n";
        case 6: return std::string(pick(2) == 0 ? "[late]: /late\n\n" : "[ref]: /ref\n\n");
        default: return line + (pick(2) == 0 ? "\n\n" : "\n");
      }
    };
    std::string text;
    for (int i = 0, n = 1 + pick(12); i < n; i++) text += block();
    uint64_t revision = 1;
    auto inMemo = [](window& v, uint64_t* rev) {
      v.around = [&v, rev](const ui::Context& c) {
        ui::Memo(c, *rev, [&] {
          if (v.streaming)
            Stream(c, v.source, &v.opts);
          else
            View(c, v.source, &v.opts);
        });
      };
    };
    window w("", pick(2) == 0);
    w.opts.Reveal = none;
    inMemo(w, &revision);
    w.source = text.substr(0, static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)));
    revision++;
    w.settle();
    for (int step = 0; step < 40; step++) {
      switch (pick(8)) {
        case 0:  // more text, as a stream brings it
          w.source += text.substr(0, static_cast<size_t>(pick(60)));
          w.source += pick(3) == 0 ? block() : "";
          revision++;
          break;
        case 1:  // the stream ends, or starts again
          w.streaming = !w.streaming;
          revision++;
          break;
        case 2: {  // an edit anywhere, of finished text (a stream only grows)
          if (w.streaming) break;
          const size_t at = static_cast<size_t>(pick(static_cast<int>(w.source.size()) + 1));
          const size_t len = std::min(w.source.size() - at, static_cast<size_t>(pick(12)));
          w.source.replace(at, len, pick(2) == 0 ? block() : std::string(words[pick(10)]));
          revision++;
          break;
        }
        case 3:  // a definition at the end
          w.source += pick(2) == 0 ? "\n\n[late]: /l\n" : "\n\n[ref]: /r\n";
          revision++;
          break;
        case 4:
        case 5:  // built again with nothing changed, as a row under the pointer is
          revision++;
          break;
        default:  // kept whole
          break;
      }
      for (int k = 1 + pick(3); k > 0; k--) {
        w.rt().requestFrame();
        w.frame();
      }
      SCOPED_TRACE("step " + std::to_string(step) + (w.streaming ? " streaming: " : " finished: ") + w.source);
      uint64_t freshRevision = 1;
      window fresh("", w.streaming, w.host().w, w.host().h);
      fresh.opts.Reveal = none;
      inMemo(fresh, &freshRevision);
      fresh.source = w.source;
      freshRevision++;
      fresh.settle();
      fresh.frame(1s);
      ExpectAlike(w, fresh);
      if (HasFatalFailure()) return;
    }
  }
}

// A reply that is one long list streams into its last item; the items before keep their
// elements, and after every frame the view draws what a fresh view of the same text draws:
// lists whose markers widen (9 to 10), that turn loose, whose earlier items gain a link when a
// definition arrives late, with nested lists, tasks, code and links, chunked anywhere.
TEST(View, StreamedListKeepsItsEarlierItemsAndDrawsLikeAFreshView) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const words[] = {"plain", "**strong**", "*em*", "`code`", "[ref]", "[a](/u)", "words", "é", "😀",
                                      "~~s~~", "<b>", "&amp;", "www.e.com", "[^n]"};
  for (int round = 0; round < 8; ++round) {
    std::string text;
    const bool ordered = pick(2) == 0;
    // The last rounds are long lists, one item with a long nested list, whose items link to
    // definitions that come in later items or after the list: finished items change while the
    // list streams and after it ends. In the very last, every link of the first half is defined
    // in the second.
    // The round after is longer still: its runs of items are kept in larger runs.
    const bool longer = round >= 4, every = round == 6;
    const int items = round == 7 ? 70 + pick(30) : longer ? 34 + pick(16) : 8 + pick(8);
    const int longNested = longer ? pick(items) : -1;
    std::vector<int> late;
    for (int i = 0; i < items; ++i) {
      text += ordered ? std::to_string(i + 1) + ". " : "- ";
      // An item that defines the link of an earlier one: a finished item changes while the
      // list still streams.
      if (!late.empty() && (every ? i >= items / 2 : pick(5) == 0)) {
        const size_t k = static_cast<size_t>(pick(static_cast<int>(late.size())));
        text += "[late" + std::to_string(late[k]) + "]: /in\n";
        late.erase(late.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      if (pick(4) == 0) text += "[ ] ";
      const int n = 1 + pick(longer ? 3 : 6);
      for (int k = 0; k < n; ++k) text += std::string(k > 0 ? " " : "") + words[pick(14)];
      // A link of its own whose definition comes last: one finished item changes at a time.
      if (longer && (every || pick(3) == 0)) {
        text += " [late" + std::to_string(i) + "]";
        late.push_back(i);
      }
      text += "\n";
      // A table that splits off the end of the item's paragraph once its delimiter row comes.
      if (pick(12) == 0) text += std::string(ordered ? "   " : "  ") + "| x | y |\n" + (ordered ? "   " : "  ") + "|---|---|\n";
      const int nested = i == longNested ? 17 + pick(6) : pick(4) == 0 ? 1 : 0;
      for (int k = 0; k < nested; ++k) text += std::string(ordered ? "   " : "  ") + "- nested " + words[pick(14)] + "\n";
      if (pick(longer ? 30 : 8) == 0) text += "\n";  // the list turns loose
    }
    if (pick(2) == 0) text += "\n[ref]: /late\n";
    std::shuffle(late.begin(), late.end(), rng);
    for (size_t k = 0; k < late.size(); ++k) text += std::string(k == 0 ? "\n" : "") + "[late" + std::to_string(late[k]) + "]: /" + std::to_string(k) + "\n";
    if (pick(2) == 0) text += "\n[^n]: a note\n";
    // Every other round the list streams in a short list that follows its end: the items that
    // scroll out above it are committed as they were while they move.
    const bool inList = round % 2 == 1;
    window w("", true, 400, inList ? 160 : 600);
    w.opts.Reveal = none;
    // Every block is built: this follows the blocks kept while the reply streams (the parts of
    // a long reply built only near the view are held to a reply built whole in Lazy.*).
    w.opts.whole = true;
    if (inList) followInList(w);
    w.settle();
    size_t at = 0;
    int kept = 0;
    while (at < text.size()) {
      at = std::min(text.size(), at + 1 + static_cast<size_t>(pick(24)));
      w.source = text.substr(0, at);
      w.frame();
      kept += w.state()->drawnItems < items / 2 ? 1 : 0;
      SCOPED_TRACE("round " + std::to_string(round) + " at " + std::to_string(at) + ": " + w.source);
      ExpectDrawnLikeAFreshView(w, none, inList);
      if (HasFatalFailure()) return;
      ASSERT_EQ(ui::testing::unseenStates(w.t->rt()), 0u);
    }
    EXPECT_GT(kept, 0);  // most frames draw few items: the earlier ones are kept
    if (inList && round >= 4) {
      EXPECT_GT(w.rt().keptCounts.shifted, 0u);  // and moved as they were
    }
  }
}

// A long reply of many kinds of blocks streams in chunks cut anywhere; after every frame the
// view draws what a fresh view of the same text draws, while the finished blocks before the
// last are kept (also in runs), and links whose definitions come later change them.
TEST(View, StreamedLongReplyDrawsLikeAFreshView) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const words[] = {"plain", "**strong**", "*em*", "`code`", "[a](/u)", "words", "é", "😀", "www.e.com"};
  for (int round = 0; round < 5; ++round) {
    std::string text;
    std::vector<int> late;
    // The last round is long enough for runs of runs of blocks.
    const int blocks = round == 4 ? 70 + pick(30) : 40 + pick(20);
    for (int i = 0; i < blocks; ++i) {
      std::string line;
      for (int k = 0, n = 1 + pick(4); k < n; ++k) line += std::string(k > 0 ? " " : "") + words[pick(9)];
      if (pick(2) == 0) {
        line += " [late" + std::to_string(i) + "]";
        late.push_back(i);
      }
      switch (pick(11)) {
        case 0: text += "## " + line + "\n"; break;
        // A paragraph whose last line becomes a table's header when the delimiter row comes.
        case 9: text += line + "\nmore\n| " + line + " | b |\n|---|---|\n| 1 | 2 |\n"; break;
        // A list whose last line looks like an item until it turns out to be a break: the
        // list is parsed again.
        case 10: text += "* " + line + "\n* two\n* * *\n"; break;
        case 1: text += "```\ncode " + std::to_string(i) + "\n```\n"; break;
        case 2: text += "> " + line + "\n"; break;
        case 3: text += "- " + line + "\n- two\n"; break;
        case 4: text += "---\n"; break;
        // The line goes in the header, whole before the table begins: a streaming table's
        // columns never narrow, and a row's cell can read wider before its markup closes.
        case 5: text += "| " + line + " | b |\n|---|---|\n| " + std::to_string(i) + " | 2 |\n"; break;
        case 6:
          if (!late.empty()) {  // a definition of the latest link still undefined, in the middle
            text += "[late" + std::to_string(late.back()) + "]: /mid\n";
            late.pop_back();
            break;
          }
          [[fallthrough]];
        default: text += line + "\n"; break;
      }
      text += "\n";
    }
    std::shuffle(late.begin(), late.end(), rng);
    for (int l : late) text += "[late" + std::to_string(l) + "]: /end\n";
    const bool inList = round % 2 == 1;
    window w("", true, 400, inList ? 200 : 600);
    w.opts.Reveal = none;
    // Every block is built: this follows the blocks kept while the reply streams (the parts of
    // a long reply built only near the view are held to a reply built whole in Lazy.*).
    w.opts.whole = true;
    if (inList) followInList(w);
    w.settle();
    size_t at = 0;
    int kept = 0;
    while (at < text.size()) {
      at = std::min(text.size(), at + 1 + static_cast<size_t>(pick(40)));
      w.source = text.substr(0, at);
      w.frame();
      kept += w.state()->drawn <= 3 ? 1 : 0;
      SCOPED_TRACE("round " + std::to_string(round) + " at " + std::to_string(at) + ": " + w.source);
      ExpectDrawnLikeAFreshView(w, none, inList);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(kept, 0);
    if (inList) {
      EXPECT_GT(w.rt().keptCounts.shifted, 0u);
    }
  }
}

// Each block or list item of a run of kept ones, first to last, changes when a definition its
// link waits for arrives after the reply.
TEST(View, KeptRunsChangeWithEachOfTheirBlocks) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  for (int changed : {0, 7, 15, 16, 31, 48, 63, 64, 79}) {
    for (const bool list : {false, true}) {
      std::string text;
      // Long enough for a run of runs, which changes with each block or item in it too.
      for (int i = 0; i < 90; ++i) {
        text += (list ? "- item " : "para ") + std::to_string(i) + (i == changed ? " [late]" : "") + (list ? "\n" : "\n\n");
      }
      window w("", true);
      w.opts.Reveal = none;
      w.opts.whole = true;  // every block is built: this follows the runs kept around them
      w.settle();
      // Blocks or items drawn anew in each frame beyond the last two: a run or larger run that
      // fills up keeps the elements in it, and they move only when the reply needs one more
      // level of runs (after 16 and after 64 of them).
      std::vector<int> moved;
      for (size_t at = 0; at < text.size();) {
        at = text.find('\n', at) + 1;
        w.source = text.substr(0, at);
        w.frame();
        if (const int drawn = list ? w.state()->drawnItems : w.state()->drawn; drawn > 2) moved.push_back(drawn);
      }
      EXPECT_LE(moved.size(), 2u) << (list ? "items" : "blocks") << " moved " << ::testing::PrintToString(moved);
      w.source += "\n[late]: /x\n";
      w.frame();
      w.source += "\nafter";
      w.frame();
      SCOPED_TRACE((list ? "item " : "block ") + std::to_string(changed));
      EXPECT_EQ(placedTexts(w.root()), placedTexts(freshOf(w, none)->root()));
    }
  }
  // Runs of items, and runs of those, change with what is around their blocks too: the marker
  // column of an ordered list widens as its numbers reach three digits after runs of runs were
  // kept.
  std::string text;
  for (int i = 0; i < 80; ++i) text += std::to_string(30 + i) + ". item " + std::to_string(i) + "\n";
  window w("", true);
  w.opts.Reveal = none;
  w.settle();
  for (size_t at = 0; at < text.size();) {
    at = text.find('\n', at) + 1;
    w.source = text.substr(0, at);
    w.frame();
    SCOPED_TRACE("at " + std::to_string(at));
    ASSERT_EQ(placedTexts(w.root()), placedTexts(freshOf(w, none)->root()));
  }
}

// A checked task's mark is drawn in the colour of text on the accent, so that it shows on any
// accent, a white one as well.
TEST(View, ACheckedTaskShowsItsMarkOnTheAccent) {
  struct {
    const char* accent;
    const char* onAccent;
  } cases[] = {{"#2563eb", "#ffffff"}, {"#ffffff", "#000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accent);
    window w("- [x] done\n");
    ui::Theme th = ui::DarkTheme();
    th.Accent = ui::Hex(c.accent);
    th.AccentText = ui::Hex(c.onAccent);
    w.around = [&](const ui::Context& ctx) {
      ui::SetTheme(ctx, th);
      View(ctx, w.source, &w.opts);
    };
    w.frame();
    w.settle();
    ui::node* box = findRole(w.root(), ui::RoleCheckbox);
    ASSERT_NE(box, nullptr);
    const ui::RGBAImage img = w.t->Image();
    // The middle of the box, away from its rounded edges, holds the mark and the fill only.
    const ui::Color fill = th.Accent;
    int marked = 0;
    for (int64_t y = static_cast<int64_t>(box->y + 0.3f * box->h); y < static_cast<int64_t>(box->y + 0.7f * box->h); y++) {
      for (int64_t x = static_cast<int64_t>(box->x + 0.3f * box->w); x < static_cast<int64_t>(box->x + 0.7f * box->w); x++) {
        const uint8_t* p = img.Pix.data() + (y * img.Width + x) * 4;
        if (std::abs(p[0] - fill.R) + std::abs(p[1] - fill.G) + std::abs(p[2] - fill.B) > 120) marked++;
      }
    }
    EXPECT_GT(marked, 0);
  }
}

TEST(View, ParagraphCaches) {
  window w("one\n\ntwo\n");
  viewState* st = w.state();
  ASSERT_EQ(st->paras.size(), 3u);
  // A cached paragraph is reused while its block is unchanged: the mark below survives.
  st->paras[1].p.width = 123;
  w.source = "one\n\ntwo\n\nthree\n";
  w.frame();
  EXPECT_EQ(st->paras[1].p.width, 123);
  EXPECT_TRUE(st->paras[1].ok);

  // A replaced text drops every cache before re-parsing.
  w.source = "```go\nx\n```\n\n| a |\n|---|\n| b |\n";
  w.frame();
  EXPECT_EQ(st->codes.size(), 1u);
  EXPECT_EQ(st->tables.size(), 1u);
  st->paras[1].p.width = 123;
  w.source = "other\n";
  w.frame();
  EXPECT_TRUE(st->codes.empty());
  EXPECT_TRUE(st->tables.empty());
  EXPECT_NE(st->paras[1].p.width, 123);

  // A new window theme rebuilds every paragraph in the new colours.
  w.source = "x **y**\n";
  w.frame();
  const ui::Color light = st->th.Text;
  w.t->SetDark(true);
  EXPECT_NE(st->th.Text, light);
  EXPECT_EQ(st->th.Text, ui::DarkTheme().Text);
}

TEST(View, ShareSelection) {
  window own("a\n");
  EXPECT_NE(own.root()->flags & ui::flagSelectable, 0u);
  window shared("a\n");
  shared.opts.ShareSelection = true;
  shared.settle();
  EXPECT_EQ(shared.root()->flags & ui::flagSelectable, 0u);
  // No copy shortcut and no context menu of its own.
  shared.t->Key(ui::ModPrimary | ui::ModShift, ui::KeyC);
  shared.settle();
  EXPECT_FALSE(shared.host().clipboardData.has_value());
  shared.t->Press(2, 8, 1);
  shared.t->Release(2, 8, 1);
  EXPECT_EQ(shared.host().popups, 0);
}

// The spans of every text element with their look, one line each: what the reader sees.
std::string looks(ui::node* root) {
  std::string out;
  walk(root, [&](ui::node* n) {
    if (n->kind != ui::kindText) return;
    const std::vector<ui::Span>& spans = ui::nodeSpans(n);
    out += n->text;  // joined with its inline children's: what is shaped
    for (const ui::Span& s : spans)
      out += " [" + s.Text + " w" + std::to_string(s.Weight) + " a" + std::to_string(s.Color.A) + " c" +
             std::to_string(s.Color.R) + "]";
    out += "\n";
  });
  return out;
}

const char* const kStreamedReply =
    "# Streaming test\n\n"
    "Here is a **short** answer with `code`, a [link](https://example.org) and a note[^1].\n\n"
    "1. First item\n2. Second item with *emphasis*\n   - nested [ ] point\n   - [x] done\n\n"
    "```python\ndef f(x):\n    return x * 2  # double\n```\n\n"
    "| Name | Value |\n|:-----|------:|\n| a | 1 |\n| b | 22 |\n\n"
    "> A quote that spans\n> two lines.\n\n"
    "Final words with &amp; an entity and \\*escapes\\*.\n\n"
    "[^1]: The footnote text.\n";

TEST(View, StreamedInChunksEndsLikeTheWholeText) {
  window whole(kStreamedReply);
  const std::string want = outline(whole.root());
  const std::string wantLooks = looks(whole.root());

  window s("", true);
  const std::string text = kStreamedReply;
  size_t at = 0;
  int64_t backlog = 0;
  while (at < text.size()) {
    at = std::min(text.size(), at + 17);  // about five tokens a frame
    s.source = text.substr(0, at);
    s.frame();
    backlog = std::max(backlog, static_cast<int64_t>(at) - s.state()->reveal.shown);
  }
  EXPECT_GT(backlog, 0);  // the reveal held text back
  // The stream ends; the reveal finishes at its own pace and the fade settles.
  s.streaming = false;
  for (int i = 0; i < 200; i++) {
    s.frame();
    if (!s.state()->reveal.fading()) break;
  }
  s.frame(400ms);
  EXPECT_FALSE(s.state()->reveal.fading());
  EXPECT_EQ(outline(s.root()), want);
  EXPECT_EQ(looks(s.root()), wantLooks);
}

TEST(View, RevealFadesNewTextIn) {
  window w("", true);
  w.source = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  w.frame();
  viewState* st = w.state();
  // The first step showed a few words; they fade in over 300 ms of frame time, in sixteenths.
  int64_t shown = st->reveal.shown;
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, static_cast<int64_t>(w.source.size()));
  EXPECT_TRUE(w.host().requested);  // another frame is asked for
  ui::node* p = find(w.root(), [](ui::node* n) { return n->kind == ui::kindText; });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ui::nodeSpans(p).front().Color.A, static_cast<uint8_t>(0.02f * 255 + 0.5f));  // just shown

  std::vector<uint8_t> alphas;
  for (int i = 0; i < 30; i++) {
    w.frame();
    ui::node* t = find(w.root(), [](ui::node* n) { return n->kind == ui::kindText; });
    alphas.push_back(ui::nodeSpans(t).front().Color.A);
  }
  // The first run's alpha only grows, and settles at "no colour" (the element's text colour).
  for (size_t i = 1; i < alphas.size(); i++) {
    if (alphas[i] == 0) {
      EXPECT_GT(i, 10u);  // about 300 ms at 16 ms a frame
      break;
    }
    EXPECT_GE(alphas[i], alphas[i - 1]) << i;
  }
  EXPECT_EQ(alphas.back(), 0);

  // Reduced motion shows the text step by step without fading.
  window r("", true);
  r.host().prefs.ReduceMotion = true;
  r.rt().prefsKnown = false;
  r.source = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  r.frame();
  EXPECT_LT(r.state()->reveal.shown, static_cast<int64_t>(r.source.size()));
  ui::node* t = find(r.root(), [](ui::node* n) { return n->kind == ui::kindText; });
  EXPECT_EQ(ui::nodeSpans(t).front().Color.A, 0);
}

// Random tables, code blocks and lists stream in pieces of one byte up to a few whole lines, in
// windows of random widths; after every piece the view, which keeps the rows, chunks and items
// the piece left alone (and their element records, in place), draws the same pixels, elements,
// selection, copied text and accessibility tree as a fresh view of the same text. A streaming
// table's columns never narrow, so the fresh view is given the widest columns fresh views of
// the text so far had (its own, once the table is closed). Cells that come late widen their
// columns under the rows kept before them.
// The rounds after those are code blocks alone, drawn from a generator of their own (the
// rounds before keep their draws): the languages the highlighters know and one they do not,
// tabs, CRLF, lines wider than the view, strings and comments left open that change the
// highlighting of every line after them and a fence that closes late, streamed in pieces of
// one byte to several lines into a view of any width that wraps its code or scrolls it.
// The last rounds are one long paragraph each, from a generator of its own: character
// references, words with and without spaces between them, emphasis closed late or never, code
// spans, links, inline HTML, other scripts, right-to-left words, words wider than the view and
// hard and soft line breaks, streamed in pieces of one byte to a few hundred; the text elements
// also hold the same runs as a fresh view's.
TEST(View, StreamedBlocksDrawLikeAFreshView) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  std::mt19937 rng(23), codeRng(29), longRng(31), paraRng(37), signsRng(41), tableRng(43);
  std::mt19937* r = &rng;
  auto pick = [&](int n) { return static_cast<int>((*r)() % static_cast<uint32_t>(n)); };
  auto oneOf = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[pick(static_cast<int>(l.size()))]); };
  // The last rounds: cells that refer to footnotes defined late, and numbers that widen a column.
  bool noteCells = false;
  auto cell = [&](bool late = false) {
    std::string c;
    if (late) return std::string("a late cell of many words that widens its column **under** the rows [kept](/k)");
    for (int k = 0, n = pick(4); k < n; ++k)
      c += (k > 0 ? " " : "") +
           (noteCells && pick(5) == 0 ? oneOf({"[^n]", "x[^m]", "[^n] and [ref]", "9", "99999", "`code` 12345678"})
                                      : oneOf({"plain", "**strong**", "*em*", "`a|b`", "`x\\|y`", "a \\| b", "[l](/u)", "[ref]",
                                               "~~s~~", "é", "😀", "<b>b</b>", "supercalifragilisticexpialidocious", "1.5"}));
    return c;
  };
  auto tableText = [&](int rows, const std::string& indent) {
    const int cols = 1 + pick(4);
    std::string t = indent;
    for (int k = 0; k < cols; ++k) t += "| " + cell() + " ";
    t += pick(2) == 0 ? "|\n" : "\n";
    t += indent;
    for (int k = 0; k < cols; ++k) t += "|" + oneOf({"---", ":--", "--:", ":-:", "-"});
    t += "|\n";
    for (int r = 0; r < rows; ++r) {
      t += indent;
      // Ragged rows, with and without the outer pipes.
      const int n = std::max(1, cols + (pick(4) == 0 ? pick(3) - 1 : 0));
      for (int k = 0; k < n; ++k) t += (k > 0 || pick(5) != 0 ? "| " : "") + cell(r > rows / 2 && pick(10) == 0) + " ";
      t += pick(3) == 0 ? "\n" : "|\n";
    }
    return t;
  };
  auto codeText = [&](int lines, const std::string& indent) {
    const std::string fence = oneOf({"```", "~~~", "````", "    "});
    const bool indented = fence == "    ";
    std::string t = indented ? "" : indent + fence + oneOf({"", "cpp", "python", "js", "json", "go", "nosuch", "c++ x"}) + "\n";
    for (int i = 0; i < lines; ++i) {
      std::string line = indented ? "    " : "";
      for (int k = 0, n = pick(6); k < n; ++k)
        line += oneOf({"int x = 1;", "return", "\"open string", "\"s\"", "'c'", "// note", "/* open", "*/", "# hash",
                       "\"\"\"", "def f():", "{", "}", "\t", "0x1F", "``", "~~", "```x"}) + " ";
      if (pick(12) == 0) line += std::string(150, 'w');  // a line wider than the view
      t += indent + line + "\n";
    }
    if (!indented && pick(4) != 0) t += indent + (pick(3) == 0 ? fence + "``" : fence) + "\n";
    return t;
  };
  auto listText = [&](int items) {
    std::string t;
    const bool ordered = pick(2) == 0;
    const int loose = pick(items + 1);  // the item after which the list turns loose, late
    for (int i = 0; i < items; ++i) {
      t += ordered ? std::to_string(i + 1) + ". " : "- ";
      t += cell(i > items / 2 && pick(10) == 0) + " words\n";
      for (int k = 0, n = pick(5) == 0 ? 1 + pick(3) : 0; k < n; ++k)
        t += std::string(ordered ? "   " : "  ") + (pick(2) == 0 ? "- " : "1. ") + cell() + "\n";
      if (i == loose) t += "\n";
    }
    return t;
  };
  auto codeOnly = [&](int lines, const std::string& indent) {
    const std::string fence = oneOf({"```", "~~~", "````"});
    const std::string nl = pick(3) == 0 ? "\r\n" : "\n";
    std::string t = indent + fence +
                    oneOf({"cpp", "c", "python", "js", "ts", "go", "rust", "java", "json", "yaml", "sql", "lua", "html",
                           "css", "sh", "markdown", "nosuch", ""}) +
                    nl;
    for (int i = 0; i < lines; ++i) {
      std::string line;
      for (int k = 0, n = pick(7); k < n; ++k)
        line += oneOf({"int x = 1;", "return", "\"open string", "\"s\"", "'c'", "'open", "// note", "/* open", "*/",
                       "# hash", "\"\"\"", "'''", "def f():", "{", "}", "\t", "\t\t", "0x1F", "--[[", "]]", "<!--",
                       "-->", "<a href=\"x\">", "`", "${", "R\"(", ")\"", "\\", "é", "😀", "x"}) +
                (pick(3) == 0 ? "" : " ");
      if (pick(10) == 0) line += std::string(60 + static_cast<size_t>(pick(200)), pick(2) == 0 ? 'w' : ' ') + "end";
      t += indent + line + (pick(10) == 0 ? "\r\n" : nl);
    }
    // Closed late, at the end of everything, or never.
    if (pick(3) != 0) t += indent + fence + nl;
    return t;
  };
  // A long paragraph mostly of signs, digits and references to them, with no spaces or few: a
  // letter of either direction comes late or never.
  auto signsText = [&](int words) {
    std::string t;
    const bool spaced = pick(2) == 0;
    for (int i = 0; i < words; ++i) {
      t += pick(60) == 0 ? oneOf({"a", "\u05e9", "*em*", "`code`", "[l](/u)"})
                         : oneOf({"&amp;", "&lt;", "&gt;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&quot;", "&", "&#",
                                  "&amp", "12-", "3.5/", "(7)", "--", "+", "%", "\u2014", "\u00a0", "#1"});
      if (spaced && pick(3) == 0) t += " ";
    }
    return t + "\n";
  };
  auto paragraphText = [&](int words) {
    std::string t;
    const bool spaced = pick(3) != 0;
    // Some paragraphs are text and references alone: one long text whose runs the references cut.
    const bool plain = pick(2) == 0;
    for (int i = 0; i < words; ++i) {
      if (pick(40) == 0) t += std::string(60 + static_cast<size_t>(pick(150)), pick(2) == 0 ? 'w' : 'm');
      if (plain) {
        t += oneOf({"&amp;", "&lt;", "&copy;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&bogus;", "&", "&#", "&#x",
                    "&#1234567;", "&CounterClockwiseContourIntegral;", "&amp", "Token12-", "word", "\\&amp;", "x\u00a0y",
                    "\u05e9\u05dc\u05d5\u05dd", "\u4f60\u597d"});
        t += pick(3) == 0 ? " " : "";
        continue;
      }
      t += oneOf({"&amp;", "&lt;", "&gt;", "&copy;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&quot;", "&bogus;",
                  "&", "&#", "Token12-", "word", "words", "*em*", "**strong**", "_under_", "*open", "**", "`code`",
                  "``a`b``", "`open", "[link](/u)", "[open](/u", "[ref]", "<b>b</b>", "<i>", "</i>", "<br>",
                  "[^n]", "\\*", "\u4f60\u597d\u4e16\u754c", "\u043f\u0440\u0438\u0432\u0435\u0442",
                  "\u05e9\u05dc\u05d5\u05dd", "\u0627\u0644\u0633\u0644\u0627\u0645", "caf\u00e9",
                  "\U0001F600", "~~s~~", "x\u00a0y"});
      const int sep = pick(24);
      t += sep == 0 ? "  \n" : sep == 1 ? "\\\n" : sep == 2 ? "\n" : spaced || sep < 6 ? " " : "";
    }
    return t + "\n";
  };
  // The last rounds stream code blocks of hundreds of lines (several groups of chunks) in
  // pieces of up to a dozen lines, while the window's width and theme change now and then.
  // Then long paragraphs mostly of signs, also while width and theme change. The very last
  // stream tables of many rows whose columns widen under kept rows (whose cells keep their
  // texts), with footnotes and references defined after them, while width and theme change.
  for (int round = 0; round < 52; ++round) {
    const bool tableRound = round >= 42;
    const bool codeRound = round >= 12 && round < 28;
    const bool longRound = round >= 24 && round < 28;
    const bool paraRound = round >= 28 && !tableRound;
    const bool signsRound = round >= 38 && !tableRound;
    if (codeRound) r = longRound ? &longRng : &codeRng;
    if (paraRound) r = signsRound ? &signsRng : &paraRng;
    if (tableRound) r = &tableRng;
    noteCells = tableRound;
    const int kind = codeRound ? 1 : paraRound ? 3 : tableRound ? 0 : round % 3;  // a table, a code block, a list, a paragraph
    const bool longer = round >= 9 && !codeRound;
    std::string text = pick(3) == 0 ? "Before the block.\n" + std::string(pick(2) == 0 ? "\n" : "") : "";
    // Inside a list item or a quote now and then.
    const int within = pick(5);
    const std::string indent = within == 0 ? "  " : within == 1 ? "> " : "";
    if (within == 0) text += "- item\n\n";
    if (within == 1) text += ">\n";
    switch (kind) {
      case 0: text += tableText(longer ? 70 + pick(20) : 3 + pick(20), indent); break;
      case 1:
        text += longRound   ? codeOnly(260 + pick(340), indent)
                : codeRound ? codeOnly(pick(4) == 0 ? 60 + pick(50) : 1 + pick(40), indent)
                          : codeText(longer ? 70 + pick(20) : 3 + pick(40), indent);
        break;
      case 2: text += listText(longer ? 40 + pick(10) : 3 + pick(12)); break;
      default: text += signsRound ? signsText(300 + pick(300)) : paragraphText(40 + pick(120)); break;
    }
    // What comes after: a row that turns into another block, a late definition, more text.
    switch (tableRound && pick(2) == 0 ? 1 : pick(5)) {
      case 0: text += indent + oneOf({"- item", "> quote", "# heading", "```\ncode", "plain line", "    indented"}) + "\n"; break;
      case 1: text += paraRound || tableRound ? "\n[^n]: a note\n\n[ref]: /late\n" : "\n[ref]: /late\n"; break;
      case 2: text += "\nAfter the block.\n"; break;
      default: break;
    }
    static const float widths[] = {160, 400, 700};
    float width = codeRound || paraRound ? static_cast<float>(120 + pick(560)) : widths[pick(3)];
    bool dark = false;
    const bool wrap = codeRound && pick(2) == 0;
    // Bytes at most in a piece of a line.
    const int piece = signsRound  ? std::array{8, 40}[static_cast<size_t>(pick(2))]
                      : paraRound ? std::array{1, 4, 8, 40, 300}[static_cast<size_t>(pick(5))]
                      : codeRound && pick(2) == 0 ? 300
                                                  : 8;
    window w("", true, width, 300);
    w.opts.Reveal = none;
    w.opts.WrapCode = wrap;
    w.settle();
    std::map<int32_t, std::vector<float>> widest;  // by table start
    size_t at = 0;
    int kept = 0;
    // Where the pointer rests, in both windows: now and then on a code block's copy button
    // (whose header a frame may keep), or away from it.
    float px = -1, py = -1;
    while (at < text.size()) {
      if (codeRound && pick(5) == 0) {
        px = width - 1, py = 299;
        if (pick(3) != 0)
          walk(w.rt().c.root, [&](ui::node* n) {
            if (n->kind == ui::kindText && n->text == "Copy") px = n->x + 1, py = n->y + 1;
          });
        w.t->Move(px, py);
      }
      // Most pieces are a few bytes; some run to the end of the line, or of a few lines.
      if ((longRound || signsRound || tableRound) && pick(30) == 0) {
        width = static_cast<float>(120 + pick(560));
        w.t->SetSize(width, 300);
      }
      if ((longRound || signsRound || tableRound) && pick(40) == 0) w.t->SetDark(dark = !dark);
      if (const int lines = longRound ? 1 + pick(12) : pick(6) - 3; lines > 0 && (!paraRound || pick(8) == 0)) {
        for (int k = 0; k < lines && at < text.size(); ++k) {
          const size_t eol = text.find('\n', at);
          at = eol == std::string::npos ? text.size() : eol + 1;
        }
      } else {
        at = std::min(text.size(), at + 1 + static_cast<size_t>(pick(piece)));
      }
      w.source = text.substr(0, at);
      w.frame();
      kept += w.state()->drawnItems <= 2 ? 1 : 0;
      SCOPED_TRACE("round " + std::to_string(round) + " at " + std::to_string(at) + ": " + w.source);
      window fresh("", true, width, 300);
      fresh.opts.Reveal = none;
      fresh.opts.WrapCode = wrap;
      fresh.source = w.source;
      fresh.t->SetDark(dark);
      fresh.settle();
      if (px >= 0) fresh.t->Move(px, py);
      viewState* fs = fresh.state();
      for (auto& [start, ts] : fs->tables) {
        int index = 0;
        for (int i = 1; i < fs->doc->Len(); ++i)
          if (fs->doc->Block(i).Kind == parser::Table && fs->doc->Block(i).Start == start) index = i;
        std::vector<float>& wd = widest[start];
        if (index == 0 || !fs->doc->Block(index).Open) wd.clear();
        wd.resize(std::max(wd.size(), ts.widths.size()));
        for (size_t k = 0; k < ts.widths.size(); ++k) wd[k] = std::max(wd[k], ts.widths[k]);
        ts.widths = wd;
      }
      fresh.frame(1s);
      ExpectAlike(w, fresh);
      if (HasFatalFailure()) return;
      ASSERT_EQ(ui::testing::accessOf(*w.t), ui::testing::accessOf(*fresh.t));
      // Copying everything reads the element records, which the kept rows and items put in.
      auto copied = [](window& v) {
        std::vector<std::string> out;
        for (const std::vector<ui::SelectedText>& sel : ui::testing::wholeSelectionsOf(v.rt())) out.push_back(v.state()->copyText(sel));
        return out;
      };
      ASSERT_EQ(copied(w), copied(fresh));
      const ui::RGBAImage a = w.t->Image(), b = fresh.t->Image();
      ASSERT_TRUE(a.Width == b.Width && a.Height == b.Height && a.Pix == b.Pix);
      if (paraRound) {
        ASSERT_EQ(spansUnder(w.root()), spansUnder(fresh.root()));
      }
    }
    if (longer) {
      EXPECT_GT(kept, 0);  // most frames draw few rows or items: the others are kept
    }
    if (longRound && wrap) {
      // Wrapped lines build every chunk (unwrapped, a long block builds those near the view).
      EXPECT_GT(w.rt().keptCounts.spliced, 0u);  // the layout took groups of kept chunks whole
    }
  }
}

// One long paragraph streams in tokens of two to six bytes, as a model writes it, and now and
// then its last bytes read otherwise for a frame: character references whole, cut short and
// false, text without spaces for kilobytes, emphasis, code spans, struck, underlined and marked
// text and links closed late or never, other scripts. After every token the view, whose
// paragraph goes on from the runs of the frame before (its last span, which runs of one look
// join, taken back to where a point stood, or its last run grown in place), draws the pixels,
// runs, selectable and copied text and accessibility tree of a fresh view of the same text.
TEST(View, StreamedParagraphGoesOnLikeAFreshView) {
  auto none = std::make_shared<Reveal>();
  none->Unit = RevealNone;
  const std::vector<std::vector<std::string>> kinds = {
      {"&amp;", "&lt;", "&gt;", "&copy;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&quot;", "&bogus;", "&", "&#",
       "&amp", "\\&amp;", " "},
      {"Token12-", "word", "x1", "-", "/", ":", "%20", "?", "_", "(", ")", "\\*", "\u00e9"},
      {"*em*", "**strong**", "*open", "`code`", "``a`b``", "`open", "[link](/u)", "[open](/u", "[ref]", "<b>b</b>", "<i>",
       "</i>", " ", "word ", "[^n]", "~~s~~", "<u>u</u>", "<mark>m</mark>", "<code>a&amp;b</code>"},
      {"\u4f60\u597d", "\u05e9\u05dc\u05d5\u05dd", "caf\u00e9", "\U0001F600", "\u043f\u0440\u0438", "x\u00a0y",
       "e\u0301", "\u0627\u0644"},
  };
  for (uint32_t seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto token = [&](const std::vector<std::string>& kind) { return kind[static_cast<size_t>(pick(static_cast<int>(kind.size())))]; };
    // Runs of one kind of token, as a long paragraph mostly is.
    std::string text;
    const size_t bytes = 1200 + static_cast<size_t>(pick(1200));
    while (text.size() < bytes) {
      const std::vector<std::string>& kind = kinds[static_cast<size_t>(pick(static_cast<int>(kinds.size())))];
      for (int k = 10 + pick(60); k > 0; --k) text += token(kind);
    }
    text += pick(2) == 0 ? "\n\n[ref]: /late\n[^n]: a note\n" : "\n";
    const float width = static_cast<float>(160 + pick(500));
    window w("", true, width, 300);
    w.opts.Reveal = none;
    w.settle();
    for (size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + 2 + static_cast<size_t>(pick(5)));
      w.source = text.substr(0, at);
      // The last bytes written again otherwise for a frame, and back in the next.
      if (pick(30) == 0) w.source = w.source.substr(0, w.source.size() - std::min<size_t>(w.source.size(), 1 + static_cast<size_t>(pick(8)))) +
                                    token(kinds[static_cast<size_t>(pick(4))]);
      w.frame();
      SCOPED_TRACE("at " + std::to_string(at) + ": " + w.source);
      window fresh("", true, width, 300);
      fresh.opts.Reveal = none;
      fresh.source = w.source;
      fresh.settle();
      fresh.frame(1s);
      ExpectAlike(w, fresh);
      if (HasFatalFailure()) return;
      ASSERT_EQ(ui::testing::accessOf(*w.t), ui::testing::accessOf(*fresh.t));
      auto copied = [](window& v) {
        std::vector<std::string> out;
        for (const std::vector<ui::SelectedText>& sel : ui::testing::wholeSelectionsOf(v.rt())) out.push_back(v.state()->copyText(sel));
        return out;
      };
      ASSERT_EQ(copied(w), copied(fresh));
      ASSERT_EQ(spansUnder(w.root()), spansUnder(fresh.root()));
      // The marks that map shown positions back to the source, of the blocks the text has now.
      auto marksOf = [](window& v) {
        std::vector<std::tuple<int32_t, int64_t, int64_t, int64_t, bool>> out;
        viewState* vs = v.state();
        for (size_t i = 0; i < vs->paras.size() && static_cast<int>(i) < vs->doc->Len(); i++) {
          const paraCache& c = vs->paras[i];
          const parser::Block& b = vs->doc->Block(static_cast<int>(i));
          if (!c.ok || c.start != b.Start || c.end != b.End || c.kind != b.Kind) continue;
          for (const runMark& m : c.p.marks) out.emplace_back(c.start, m.rune, m.src, m.end, m.exact);
          out.emplace_back(c.start, c.p.runes, -1, -1, false);
        }
        return out;
      };
      ASSERT_EQ(marksOf(w), marksOf(fresh));
      const ui::RGBAImage a = w.t->Image(), b = fresh.t->Image();
      ASSERT_TRUE(a.Width == b.Width && a.Height == b.Height && a.Pix == b.Pix);
    }
  }
}

}  // namespace
}  // namespace kivo::markdown
