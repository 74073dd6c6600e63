// Heading anchors, list markers and footnotes.
#include <gtest/gtest.h>

#include "kivo/ui/keys.h"
#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

TEST(Links, Slug) {
  struct {
    const char* text;
    const char* slug;
  } cases[] = {
      {"  Hello, World!  ", "hello-world"},
      {"a  b", "a--b"},
      {"\xC3\x9Cn\xC3\xAF" "code_Test-1", "\xC3\xBCn\xC3\xAF" "code_test-1"},
      {"a\tb", "ab"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD9\xA3", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xD9\xA3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Slug(c.text), c.slug) << c.text;
}

TEST(Links, Allowed) {
  struct {
    const char* dest;
    bool plain, routed;
  } cases[] = {
      {"https://example.org/a", true, true},
      {"HTTP://example.org", true, true},
      {"mailto:a@b.org", true, true},
      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"//example.org/a", false, false},
      {"https://a.org/\\b", false, false},
      {"/settings", false, true},
      {"?tab=2", false, true},
      {"docs/a:b", false, true},  // the colon comes after the first slash: no scheme
      {"#x:y", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linkAllowed(c.dest, false), c.plain) << c.dest;
    EXPECT_EQ(linkAllowed(c.dest, true), c.routed) << c.dest;
  }
  EXPECT_FALSE(linkAllowed(std::string_view("https://a.org/\0", 16), true));
}

// The links of the view in document order.
std::vector<ui::node*> links(window& w) {
  std::vector<ui::node*> out;
  walk(w.root(), [&](ui::node* n) {
    if (n->role == ui::RoleLink) out.push_back(n);
  });
  return out;
}

// A click on the element as the engine reports it to the next build: input, which builds the
// memoised blocks around the link again.
void click(window& w, ui::node* n) {
  n->st->clicks = 1;
  w.t->rt().inputSerial++;
  w.t->rt().holdInput(n->st);
  w.frame();
}

TEST(Links, Clicks) {
  struct {
    const char* name;
    const char* src;
    bool onLink;
    std::vector<std::string> opened, handed;
  } cases[] = {
      {"an allowed address opens", "[a](https://example.org)\n", false, {"https://example.org"}, {}},
      {"a refused address does nothing", "[a](javascript:x)\n", false, {}, {}},
      {"a relative address outside a router does nothing", "[a](/settings)\n", false, {}, {}},
      {"OnLink gets every destination, # included", "[a](#intro)\n", true, {}, {"#intro"}},
      {"a pending link does nothing", "[a](https://example.org", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w;
    std::vector<std::string> handed;
    if (c.onLink) w.opts.OnLink = [&](const std::string& d) { handed.push_back(d); };
    w.source = c.src;
    w.streaming = std::string(c.src).back() != '\n';
    for (int i = 0; i < 30; i++) w.frame();
    std::vector<ui::node*> l = links(w);
    ASSERT_EQ(l.size(), 1u);
    click(w, l[0]);
    EXPECT_EQ(w.host().opened, c.opened);
    EXPECT_EQ(handed, c.handed);
  }
}

TEST(Links, Tooltips) {
  struct {
    const char* name;
    const char* src;
    const char* tip;
  } cases[] = {
      {"the title first", "[a](https://x.org \"Home\")\n", "Home"},
      {"else the destination", "[a](https://x.org)\n", "https://x.org"},
      {"a refused destination still shows it", "[a](javascript:x)\n", "javascript:x"},
      {"not for an autolink", "<https://x.org>\n", ""},
      {"not for a same-document link", "[a](#top)\n", ""},
      {"not for an empty destination", "[a]()\n", ""},
      {"not while the destination streams", "[a](https://x.o", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w;
    w.source = c.src;
    w.streaming = std::string(c.src).back() != '\n';
    for (int i = 0; i < 30; i++) w.frame();
    std::vector<ui::node*> l = links(w);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]->description, c.tip);
  }
}

TEST(Links, SameDocumentTargetsScroll) {
  window w("[go](#getting-started) and a note[^n]\n\n# Getting started\n\n[^n]: the note\n");
  viewState* st = w.state();
  int scrolled = -1, pending = -1;
  w.opts.Block = [&](const ui::Context&, parser::Document&, int i) {
    if (i == st->scrollTo) scrolled = i;
    pending = std::max(pending, st->scrollTo);
    return false;
  };
  w.settle();
  click(w, links(w)[0]);
  EXPECT_EQ(scrolled, 2);
  EXPECT_EQ(st->scrollTo, -1);  // cleared once the heading was built
  click(w, links(w)[1]);
  EXPECT_EQ(st->scrollTo, -1);  // the footnote's row took it
  EXPECT_EQ(pending, 3);  // the definition, while the blocks before it were built
  scrolled = -1;
  w.source += "\n[x](#nowhere)\n";
  w.settle();
  click(w, links(w)[2]);
  EXPECT_EQ(scrolled, -1);
}

TEST(Links, HeadingNamed) {
  window w("# Intro\n\n## Getting started\n\ntext\n\n## Getting Started\n");
  viewState* st = w.state();
  EXPECT_EQ(st->headingNamed("Getting-Started"), 2);  // lower-cased; the first of two wins
  EXPECT_EQ(st->headingNamed("intro"), 1);
  EXPECT_EQ(st->headingNamed("nowhere"), -1);
}

TEST(Links, OrderedMarkerColumnFitsTheWidestNumber) {
  struct {
    const char* src;
    const char* widest;
  } cases[] = {
      {"9. a\n10. b\n", "10."},
      {"1. a\n", "1."},
      {"98) a\n99) b\n", "99)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto wide = std::make_shared<Theme>();
    wide->FontSize = 40;  // so that numbers outgrow the 1.6 em column
    wide->ListIndent = 0.1f;
    window w;
    w.opts.Theme = wide;
    w.source = c.src;
    w.settle();
    ui::Span s;
    s.Text = c.widest;
    s.Size = 40;
    ui::Painter p;
    p.rt = &w.rt();
    float want = p.MeasureText({s}, 0).first + 0.5f * 40;
    ui::node* item = findRole(w.root(), ui::RoleListItem);
    ASSERT_NE(item, nullptr);
    EXPECT_FLOAT_EQ(item->first->width.v, want);
  }
}

// A bulleted item is read by its words, its bullet drawn for the eye only; numbers stay.
TEST(Links, ListItemsAreNamedWithoutTheirBullets) {
  window w("- matte for walls\n  - gloss for trim\n\n1. first\n");
  std::vector<std::string> items;
  for (const ui::accessNode& a : w.t->Access().Nodes) {
    if (a.Role == ui::RoleListItem - 2) items.push_back(a.Label);
    EXPECT_NE(a.Label, "\u2022");
    EXPECT_NE(a.Label, "\u25E6");
  }
  EXPECT_EQ(items, (std::vector<std::string>{"matte for walls gloss for trim", "gloss for trim", "1. first"}));
}

TEST(Links, Footnotes) {
  // Numbered in the order of their definitions; duplicate labels share one number and are both
  // drawn; a reference without a definition keeps its label.
  window w("first[^a] then[^b] and[^zz]\n\n[^b]: bee\n[^a]: ay\n[^A]: again\n");
  viewState* st = w.state();
  EXPECT_EQ(st->noteNumber("a"), 2);
  EXPECT_EQ(st->noteNumber("b"), 1);
  EXPECT_EQ(st->noteNumber("zz"), 0);
  EXPECT_EQ(outline(w.root()),
            "text \"first\"\n  text role=5 \"\"\n    text \"[2]\"\n  text \" then\"\n  text role=5 \"\"\n"
            "    text \"[1]\"\n  text \" and[^zz]\"\n"
            "box\n"
            "row\n  text \"1.\"\n  box\n    text \"bee\"\n"
            "row\n  text \"2.\"\n  box\n    text \"ay\"\n"
            "row\n  text \"2.\"\n  box\n    text \"again\"\n");

  window none("no notes\n");
  EXPECT_EQ(outline(none.root()), "text \"no notes\"\n");
}


// The texts that hold links, outermost only, in document order.
std::vector<ui::node*> sentences(window& w) {
  std::vector<ui::node*> out;
  walk(w.root(), [&](ui::node* n) {
    if (n->kind == ui::kindText && n->first != nullptr && (n->parent == nullptr || n->parent->kind != ui::kindText))
      out.push_back(n);
  });
  return out;
}

// Links of every kind, at the start, in the middle and at the end of what holds them: each
// sentence is one text with every word in it and on the lines, and the access tree has one
// link node per link, named by its words, while the sentence's own name holds each word once.
TEST(Links, EveryWordIsDrawnAndEachLinkStandsAlone) {
  struct {
    const char* name;
    const char* src;
    std::vector<std::string> texts, links;
  } cases[] = {
      {"inline, in the middle", "Read [the guide](https://example.com/guide) first: the primer goes on.\n",
       {"Read the guide first: the primer goes on."}, {"the guide"}},
      {"inline, at the start and the end", "[Start](https://a.org) middle [end](https://b.org)\n",
       {"Start middle end"}, {"Start", "end"}},
      {"autolink and bare addresses", "See <https://a.org/x> or www.b.org, then mail x@c.org now.\n",
       {"See https://a.org/x or www.b.org, then mail x@c.org now."}, {"https://a.org/x", "www.b.org", "x@c.org"}},
      {"a reference link", "Go [there][r] today.\n\n[r]: https://r.org\n", {"Go there today."}, {"there"}},
      {"emphasis around and inside", "*See [the **bold** word](https://a.org) here*\n",
       {"See the bold word here"}, {"the bold word"}},
      {"list items", "- [First](https://a.org) item\n- an item ending in [a link](https://b.org)\n",
       {"First item", "an item ending in a link"}, {"First", "a link"}},
      {"a quote", "> Quoted [words](https://a.org) and more\n", {"Quoted words and more"}, {"words"}},
      {"table cells", "| a | b |\n|---|---|\n| [x](https://a.org) y | z <https://b.org> |\n",
       {"x y", "z https://b.org"}, {"x", "https://b.org"}},
      {"Cyrillic and Arabic",
       "\xD0\xA1\xD0\xBC. [\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD1\x83](https://a.org) \xD0\xB8 "
       "[\xD8\xA7\xD9\x84\xD8\xAF\xD9\x84\xD9\x8A\xD9\x84](https://b.org) \xD8\xAA\xD9\x85.\n",
       {"\xD0\xA1\xD0\xBC. \xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD1\x83 \xD0\xB8 "
        "\xD8\xA7\xD9\x84\xD8\xAF\xD9\x84\xD9\x8A\xD9\x84 \xD8\xAA\xD9\x85."},
       {"\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD1\x83", "\xD8\xA7\xD9\x84\xD8\xAF\xD9\x84\xD9\x8A\xD9\x84"}},
  };
  for (float width : {400.0f, 70.0f}) {  // and so narrow that links wrap
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(width)));
      window w(c.src, false, width);
      std::vector<std::string> texts;
      for (ui::node* n : sentences(w)) {
        texts.push_back(n->text);
        walk(n, [&](ui::node* x) {
          if (x != n) {
            EXPECT_FALSE(x->frags.empty()) << "not on the lines: \"" << x->text << "\"";
          }
        });
      }
      EXPECT_EQ(texts, c.texts);
      std::vector<std::string> named, read;
      for (const ui::accessNode& a : w.t->Access().Nodes) {
        if (a.Role == ui::RoleLink - 2) named.push_back(a.Label);
        if (a.Role == ui::RoleText - 2) read.push_back(a.Label);
      }
      EXPECT_EQ(named, c.links);
      for (const std::string& t : c.texts) EXPECT_NE(std::find(read.begin(), read.end(), t), read.end()) << t;
    }
  }
}

// The link under the pointer is underlined and opens on a click, through the same check as
// ever: a refused address does nothing, and a click on the words after a link opens nothing.
TEST(Links, PointerOnAWrappedLink) {
  window w("Read [the long guide](https://example.com/guide) or [this](javascript:alert(1)) to the end.\n", false, 90);
  std::vector<ui::node*> l = links(w);
  ASSERT_EQ(l.size(), 2u);
  ASSERT_GT(l[0]->frags.size(), 1u);  // wrapped
  const ui::Rect last = l[0]->frags.back();
  w.t->Move(last.X + last.W / 2, last.Y + last.H / 2);
  l = links(w);
  EXPECT_TRUE(l[0]->ts.underline);
  EXPECT_FALSE(l[1]->ts.underline);
  w.t->Click(last.X + last.W / 2, last.Y + last.H / 2);
  EXPECT_EQ(w.host().opened, std::vector<std::string>{"https://example.com/guide"});
  const ui::Rect bad = links(w)[1]->frags.front();
  w.t->Click(bad.X + bad.W / 2, bad.Y + bad.H / 2);
  ui::node* end = sentences(w)[0]->last;
  ASSERT_FALSE(end->frags.empty());
  const ui::Rect tail = end->frags.back();
  w.t->Click(tail.X + tail.W - 2, tail.Y + tail.H / 2);
  EXPECT_EQ(w.host().opened, std::vector<std::string>{"https://example.com/guide"});
}

// Tab reaches every link in order, as the focused node of the access tree; Enter opens only
// the addresses that are safe to open.
TEST(Links, KeyboardFocusAndEnter) {
  window w("Try [a](https://a.org), [b](javascript:alert(1)), <mailto:x@y.org>, [d](file:///etc/passwd) and "
           "[e](HTTP://E.ORG).\n");
  struct {
    const char* name;
    std::vector<std::string> opened;
  } steps[] = {
      {"a", {"https://a.org"}},
      {"b", {"https://a.org"}},
      {"mailto:x@y.org", {"https://a.org", "mailto:x@y.org"}},
      {"d", {"https://a.org", "mailto:x@y.org"}},
      {"e", {"https://a.org", "mailto:x@y.org", "HTTP://E.ORG"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    w.t->Key(0, ui::KeyTab);
    const ui::accessTree& tree = w.t->Access();
    const ui::accessNode* focus = nullptr;
    for (const ui::accessNode& a : tree.Nodes)
      if (a.ID == tree.Focus) focus = &a;
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->Role, ui::RoleLink - 2);
    EXPECT_EQ(focus->Label, s.name);
    w.t->Key(0, ui::KeyEnter);
    EXPECT_EQ(w.host().opened, s.opened);
  }
}

}  // namespace
}  // namespace kivo::markdown
