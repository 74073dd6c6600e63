// Selection copy: plain text with its separators, the Markdown source widened to whole blocks
// and completed with cut syntax, and the clipboard payload.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

// The selection of code points [start, end) of the element recorded k-th in the last frame;
// end -1: to the end of its text.
ui::SelectedText pick(window& w, size_t k, int64_t start = 0, int64_t end = -1) {
  viewState* st = w.state();
  EXPECT_LT(k, st->elems.size());
  if (k >= st->elems.size()) return {};
  const uint64_t id = st->elems[k].id;
  // A paragraph's text is all of its pieces, links included; other elements show their own.
  std::string text;
  if (st->elems[k].line == -1) {
    for (const piece& pc : st->paras[static_cast<size_t>(st->elems[k].block)].p.pieces)
      for (const ui::Span& s : *pc.spans) text += s.Text;
  } else {
    ui::node* n = find(w.root(), [&](ui::node* x) { return x->id == id; });
    EXPECT_NE(n, nullptr);
    if (n != nullptr) text = n->text;
  }
  ui::SelectedText p{id, text, start, end};
  if (end < 0) p.End = static_cast<int64_t>(base::utf8::RuneCount(p.Text));
  return p;
}

// Every recorded element, whole.
std::vector<ui::SelectedText> all(window& w) {
  std::vector<ui::SelectedText> sel;
  for (size_t k = 0; k < w.state()->elems.size(); k++) sel.push_back(pick(w, k));
  return sel;
}

TEST(Copy, PlainText) {
  struct {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"paragraphs: a blank line", "a\n\nb\n", "a\n\nb"},
      {"a tight list: one line feed", "- a\n- b\n", "a\nb"},
      {"a loose list: a blank line", "- a\n\n- b\n", "a\n\nb"},
      {"into a nested tight list", "- a\n  - b\n", "a\nb"},
      {"after a tight list", "- a\n\nb\n", "a\n\nb"},
      {"cells: tabs in a row, line feeds between rows", "| a | b |\n|---|---|\n| 1 | 2 |\n", "a\tb\n1\t2"},
      {"a heading and a code block", "# T\n\n```\nx\n```\n", "T\n\nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    EXPECT_EQ(w.state()->copyText(all(w)), c.want);
  }

  // Two chunks of one code block join with a line feed; a piece the view did not record is
  // preceded by a single line feed and still copied.
  std::string code = "```\n";
  for (int i = 0; i < 33; i++) code += "l" + std::to_string(i) + "\n";
  window w(code + "```\n\nend\n");
  ui::SelectedText chunk = pick(w, 0);
  chunk.Start = chunk.End - 3;
  std::vector<ui::SelectedText> sel = {chunk, pick(w, 1), ui::SelectedText{999999, "stray", 0, 5}, pick(w, 2)};
  EXPECT_EQ(w.state()->copyText(sel), "l31\nl32\nstray\n\nend");

  // Selected ranges are cut by code point and clamped to the text.
  struct {
    int64_t start, end;
    const char* want;
  } slices[] = {{0, 2, "\xC3\xA9t"}, {1, 99, "t\xC3\xA9"}, {3, 9, ""}, {2, 1, ""}, {-1, 1, "\xC3\xA9"}};
  for (const auto& s : slices) EXPECT_EQ(runeSlice("\xC3\xA9t\xC3\xA9", s.start, s.end), s.want) << s.start;
}

TEST(Copy, Markdown) {
  struct {
    const char* name;
    const char* src;
    size_t first, last;       // recorded elements
    int64_t start, end;       // code points in the first and the last; end -1: to its end
    const char* want;
  } cases[] = {
      {"letters inside strong emphasis", "a **bold** b\n", 0, 0, 3, 5, "**ol**"},
      {"from inside strong to the end", "a **bold** b\n", 0, 0, 3, -1, "**old** b"},
      {"inside a link", "see [link](https://x.org \"t\") now\n", 0, 0, 5, 7, "[in](https://x.org \"t\")"},
      {"inside code", "a ``co`de`` b\n", 0, 0, 3, 6, "``o`d``"},
      {"nested: outer opens first, inner closes first", "*a **bc** d*\n", 0, 0, 2, 3, "***b***"},
      {"a whole heading takes its marker", "# Title\n\npara\n", 0, 0, 0, -1, "# Title"},
      {"part of a heading does not", "# Title\n\npara\n", 0, 0, 1, 3, "it"},
      {"two paragraphs", "a\n\nb\n", 0, 1, 0, -1, "a\n\nb"},
      {"a list item takes its marker", "- one\n- two\n", 0, 1, 0, -1, "- one\n- two"},
      {"a quote takes its marker", "> q\n", 0, 0, 0, -1, "> q"},
      {"a whole fenced block takes its fences", "```go\nx\ny\n```\n", 0, 0, 0, -1, "```go\nx\ny\n```"},
      {"the end of a fenced block", "```go\nx\ny\n```\n", 0, 0, 2, -1, "y"},
      {"from a paragraph into a code block", "p\n\n```\nx\ny\n```\n", 0, 1, 0, 1, "p\n\n```\nx"},
      {"a whole row of cells", "| a | b |\n|---|---|\n| 1 | 2 |\n", 0, 1, 0, -1, "| a | b |"},
      {"two rows", "| a | b |\n|---|---|\n| 1 | 2 |\n", 0, 3, 0, -1, "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"one cell alone", "| a | b |\n|---|---|\n| 1 | 2 |\n", 1, 1, 0, -1, "b"},
      // An empty cell has no text to map through: it stands at its place in the source, not
      // at the start of the document.
      {"up to an empty cell", "| a | b |\n|---|---|\n| 1 |  |\n", 0, 3, 0, -1, "| a | b |\n|---|---|\n| 1 |  |"},
      {"an escape maps to its source", "a \\* b\n", 0, 0, 2, 5, "\\* b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    std::vector<ui::SelectedText> sel;
    if (c.first == c.last) {
      sel.push_back(pick(w, c.first, c.start, c.end));
    } else {
      sel.push_back(pick(w, c.first, c.start));
      for (size_t k = c.first + 1; k < c.last; k++) sel.push_back(pick(w, k));
      sel.push_back(pick(w, c.last, 0, c.end));
    }
    EXPECT_EQ(w.state()->copyMarkdown(sel), c.want);
  }

  // Nothing selected: the whole source. An unrecorded first or last piece: the plain text.
  window w("# A\n\nb *c*\n");
  EXPECT_EQ(w.state()->copyMarkdown({}), "# A\n\nb *c*\n");
  EXPECT_EQ(w.state()->copyMarkdown({pick(w, 0), ui::SelectedText{999999, "zz", 0, 2}}), "A\nzz");
}

TEST(Copy, CodeLinesMapToSource) {
  // The tab of the item is used up partly: the code line shows two pad spaces that have no
  // source bytes of their own. An offset inside the pad maps to the line's first byte.
  window w("-\t\t[x] done\n");
  viewState* st = w.state();
  ASSERT_EQ(st->elems.size(), 1u);
  const elemInfo r = st->elems[0];
  const std::string_view src = st->doc->Source();
  const int64_t first = static_cast<int64_t>(src.find('['));
  EXPECT_EQ(st->srcAt(r, 0, false), first);
  EXPECT_EQ(st->srcAt(r, 1, false), first);
  EXPECT_EQ(st->srcAt(r, 2, false), first);
  EXPECT_EQ(st->srcAt(r, 3, false), first + 1);
  EXPECT_EQ(st->srcAt(r, 10, true), first + 8);

  // Offsets past a line continue on the next one, its line feed counted; a chunk record starts
  // at its first line.
  std::string code = "```\n";
  for (int i = 0; i < 40; i++) code += "ab\n";
  window c(code + "```\n");
  const elemInfo second = c.state()->elems[1];
  EXPECT_EQ(second.line, 32);
  EXPECT_EQ(c.state()->srcAt(second, 4, false), 4 + 32 * 3 + 4);
  EXPECT_EQ(c.state()->srcAt(c.state()->elems[0], 4, false), 4 + 4);
}

TEST(Copy, ClipboardForms) {
  window w("x **bold** y\n");
  transfer::Data d = w.state()->copyData({pick(w, 0, 2, 6)});
  ASSERT_EQ(d.Items().size(), 1u);
  EXPECT_EQ(d.Items()[0].Formats(), (std::vector<transfer::Format>{"text/plain", "text/html", "text/markdown"}));
  EXPECT_EQ(d.Read("text/plain").Value(), "bold");
  EXPECT_EQ(d.Read("text/markdown").Value(), "**bold**");
  EXPECT_EQ(d.Read("text/html").Value(), "<meta charset=\"utf-8\"><p><strong>bold</strong></p>\n");

  transfer::Data m = markdownData("# all\n");
  ASSERT_EQ(m.Items().size(), 1u);
  EXPECT_EQ(m.Items()[0].Formats(), (std::vector<transfer::Format>{"text/plain", "text/markdown"}));
  EXPECT_EQ(m.Read("text/markdown").Value(), "# all\n");
  EXPECT_EQ(m.Read("text/plain").Value(), "# all\n");
}


void command(window& w, const std::string& name) {
  ui::surfaceEvent e;
  e.Kind = ui::evEditCommand;
  e.Text = name;
  w.t->Send(e);
  w.settle();
}

std::vector<std::string> menuLabels(window& w) {
  std::vector<std::string> out;
  if (auto* m = static_cast<const platform::Menu*>(w.host().popup.get()))
    for (const auto& it : m->Items) out.push_back(it->Label);
  return out;
}

// The view's own copy provider, context menu and shortcut, through the window's selection.
TEST(Copy, ThroughTheWindow) {
  window w("see **bold** now\n\n- a\n- b\n");
  w.t->Press(2, 8);
  w.t->Release(2, 8);
  command(w, "selectAll");
  ASSERT_EQ(w.rt().selectedTexts(w.root()->id).size(), 3u);
  command(w, "copy");
  ASSERT_TRUE(w.host().clipboardData.has_value());
  EXPECT_EQ(w.host().clipboardData->Read("text/plain").Value(), "see bold now\n\na\nb");
  EXPECT_EQ(w.host().clipboardData->Read("text/markdown").Value(), "see **bold** now\n\n- a\n- b");

  // Ctrl+Shift+C copies the Markdown alone.
  w.host().clipboardData.reset();
  w.t->Key(ui::ModPrimary | ui::ModShift, ui::KeyC);
  w.settle();
  ASSERT_TRUE(w.host().clipboardData.has_value());
  EXPECT_EQ(w.host().clipboardData->Formats(), (std::vector<transfer::Format>{"text/plain", "text/markdown"}));
  EXPECT_EQ(w.host().clipboardData->Read("text/markdown").Value(), "see **bold** now\n\n- a\n- b");

  // The context menu holds the edit items and "Copy as Markdown"; with nothing selected it
  // copies the whole source.
  w.rt().selection = ui::textSelection{};
  w.settle();
  w.host().clipboardData.reset();
  w.t->Press(2, 8, 1);
  w.t->Release(2, 8, 1);
  std::vector<std::string> labels = menuLabels(w);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.back(), "Copy as Markdown");
  w.host().popupChosen(static_cast<int>(labels.size()));
  w.settle();
  ASSERT_TRUE(w.host().clipboardData.has_value());
  EXPECT_EQ(w.host().clipboardData->Read("text/markdown").Value(), "see **bold** now\n\n- a\n- b\n");
}

}  // namespace
}  // namespace kivo::markdown
