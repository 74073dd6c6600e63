// Heading anchors, list markers and footnotes.
#include <gtest/gtest.h>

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

TEST(Links, Footnotes) {
  // Numbered in the order of their definitions; duplicate labels share one number and are both
  // drawn; a reference without a definition keeps its label.
  window w("first[^a] then[^b] and[^zz]\n\n[^b]: bee\n[^a]: ay\n[^A]: again\n");
  viewState* st = w.state();
  EXPECT_EQ(st->noteNumber("a"), 2);
  EXPECT_EQ(st->noteNumber("b"), 1);
  EXPECT_EQ(st->noteNumber("zz"), 0);
  EXPECT_EQ(outline(w.root()),
            "text \"first\"\n  text \"[2]\"\n  text \" then\"\n  text \"[1]\"\n  text \" and[^zz]\"\n"
            "box\n"
            "row\n  text \"1.\"\n  box\n    text \"bee\"\n"
            "row\n  text \"2.\"\n  box\n    text \"ay\"\n"
            "row\n  text \"2.\"\n  box\n    text \"again\"\n");

  window none("no notes\n");
  EXPECT_EQ(outline(none.root()), "text \"no notes\"\n");
}

}  // namespace
}  // namespace kivo::markdown
