// Code blocks: highlighting chunks, token styles, renderer choice and the copy button.
#include <gtest/gtest.h>

#include "kivo/ui/editor/languages.h"
#include "kivo/ui/markdown/fixture_test.h"

namespace kivo::markdown {
namespace {

using namespace testing;

std::string lines(int n, const std::string& prefix = "x = ") {
  std::string s;
  for (int i = 0; i < n; i++) s += prefix + std::to_string(i) + "\n";
  return s;
}

// The code block's state of the view (the first block's).
codeState& code(window& w) { return w.state()->codes.begin()->second; }

std::string chunkText(const codeChunk& c) {
  std::string s;
  for (const ui::Span& sp : *c.spans) s += sp.Text;
  return s;
}

TEST(Code, Chunks) {
  struct {
    const char* name;
    std::string src;
    size_t chunks;
    std::string last;  // the last chunk's text
  } cases[] = {
      {"an empty block keeps one line", "```\n```\n", 1, " "},
      {"32 lines fill one chunk", "```\n" + lines(32) + "```\n", 1, ""},
      {"a 33rd line opens a second", "```\n" + lines(33) + "```\n", 2, "x = 32"},
      {"line feeds between lines only", "```\na\n\nb\n```\n", 1, "a\n\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    codeState& cs = code(w);
    ASSERT_EQ(cs.chunks.size(), c.chunks);
    if (!c.last.empty()) {
      EXPECT_EQ(chunkText(cs.chunks.back()), c.last);
    }
    for (const codeChunk& ch : cs.chunks) {
      EXPECT_NE(ch.spans->back().Text, "\n");
      EXPECT_EQ((*ch.spans)[0].Text.find('\n'), std::string::npos);
    }
  }
}

TEST(Code, HighlightingFollowsGrowingText) {
  // An open block that grows at its end, as while a reply streams.
  window w("```go\n" + lines(32));
  codeState& cs = code(w);
  cs.tokenized = cs.rebuilt = 0;
  w.source += "x = 32";
  w.frame();
  EXPECT_EQ(cs.chunks.size(), 2u);
  EXPECT_EQ(cs.tokenized, 1);
  EXPECT_EQ(cs.rebuilt, 1);

  window big("```go\n" + lines(99) + "y = 9");
  codeState& b = code(big);
  b.tokenized = b.rebuilt = 0;
  big.source += "9";
  big.frame();
  EXPECT_EQ(b.tokenized, 1);
  EXPECT_EQ(b.rebuilt, 1);
  EXPECT_EQ(chunkText(b.chunks[3]), "x = 96\nx = 97\nx = 98\ny = 99");

  // A change near the top re-tokenizes every line after it and rebuilds every chunk.
  viewState* st = big.state();
  std::string changed = big.source;
  changed.replace(changed.find("x = 5\n"), 6, "x = 55\n");
  st->doc->Set(changed);
  b.tokenized = b.rebuilt = 0;
  st->highlight(b, 1);
  EXPECT_EQ(b.tokenized, 95);
  EXPECT_EQ(b.rebuilt, 4);
  // Nothing changed: nothing is done.
  st->highlight(b, 1);
  EXPECT_EQ(b.tokenized, 95);
}

TEST(Code, TokenStyles) {
  window w("```go\nfunc main() {}\n```\n");
  const Theme& th = w.state()->th;
  const codeChunk& ch = code(w).chunks[0];
  ASSERT_GE(ch.spans->size(), 2u);
  EXPECT_EQ((*ch.spans)[0].Text, "func");
  EXPECT_EQ((*ch.spans)[0].Color, th.CodeColors->TokenColor(editor::TokenKeyword));
  EXPECT_NE((*ch.spans)[0].Color, th.CodeColors->Text);

  // Bold and italic together give a bold upright span; a colour with alpha 0 falls back to the
  // code text colour. Unknown and missing languages are plain text.
  auto colors = std::make_shared<editor::Theme>(*th.CodeColors);
  colors->Tokens[editor::TokenKeyword] = editor::TokenStyle{ui::Color(1, 2, 3, 0), true, true};
  auto custom = std::make_shared<Theme>();
  custom->CodeColors = colors;
  window s("```go\nfunc x\n```\n\n```nosuch\nfunc x\n```\n");
  s.opts.Theme = custom;
  s.settle();
  viewState* st = s.state();
  const ui::Span& kw = (*st->codes[st->doc->Block(1).Start].chunks[0].spans)[0];
  EXPECT_EQ(kw.Weight, 600);
  EXPECT_FALSE(kw.Italic);
  EXPECT_EQ(kw.Color, colors->Text);
  const codeChunk& plain = st->codes[st->doc->Block(2).Start].chunks[0];
  ASSERT_EQ(plain.spans->size(), 1u);
  EXPECT_EQ((*plain.spans)[0].Color, colors->Text);

  // A new language word at the same place makes a new state.
  codeState* before = &st->codes[st->doc->Block(1).Start];
  EXPECT_NE(before->tok, nullptr);
  s.source = "```python\nfunc x\n```\n";
  s.settle();
  EXPECT_EQ(st->codes.begin()->second.lang, "python");
}

TEST(Code, RendererChoice) {
  struct {
    const char* name;
    const char* src;
    bool withCodeBlock;
    const char* want;
  } cases[] = {
      {"per-language entry over the caller-wide renderer", "```yaml x\na: 1\n```\n", true, "yaml"},
      {"languages match exactly", "```YAML\na: 1\n```\n", true, "wide"},
      {"the caller-wide renderer", "```go\nx\n```\n", true, "wide"},
      {"the default frame", "```go\nx\n```\n", false, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window w(c.src);
    std::string got;
    CodeBlockView seen;
    w.opts.Code["yaml"] = [&](const ui::Context& ctx, const CodeBlockView& v) {
      got = "yaml";
      seen = v;
      v.Body(ctx);
    };
    if (c.withCodeBlock)
      w.opts.CodeBlock = [&](const ui::Context&, const CodeBlockView& v) {
        got = "wide";
        seen = v;
      };
    got = "default";
    w.settle();
    EXPECT_EQ(got, c.want);
    if (got == "yaml") {
      EXPECT_EQ(seen.Info, "yaml x");
      EXPECT_EQ(seen.Code(), "a: 1\n");
      EXPECT_NE(findText(w.root(), "a: 1"), nullptr);
    }
  }
}

TEST(Code, CopyButton) {
  window w("text\n\n```go\n\tx := 1\n  y\n```\n");
  EXPECT_NE(find(w.root(), [](ui::node* n) { return n->label == "Code, go"; }), nullptr);
  // The language above the code stays on one line, sized to it by the row ("cpp" broke in two).
  for (const char* lang : {"cpp", "python", "c++", "typescript"}) {
    window named(std::string("```") + lang + "\nx\n```\n");
    ui::node* label = findText(named.root(), lang);
    ASSERT_NE(label, nullptr) << lang;
    ASSERT_NE(label->tl, nullptr) << lang;
    EXPECT_EQ(label->tl->Lines.size(), 1u) << lang;
  }
  ASSERT_TRUE(w.t->Click("Copy code"));
  // Every content line with its line feed, the tab's pad spaces included, no fences.
  EXPECT_EQ(w.host().clipboard, "\tx := 1\n  y\n");
  EXPECT_NE(findText(w.root(), "Copied"), nullptr);
  w.frame(1999ms);
  EXPECT_NE(findText(w.root(), "Copied"), nullptr);
  w.frame(1ms);
  EXPECT_EQ(findText(w.root(), "Copied"), nullptr);
  EXPECT_NE(findText(w.root(), "Copy"), nullptr);

  // While the block streams, the button is disabled: a click copies nothing.
  window s("```go\nx", true);
  for (int i = 0; i < 10; i++) s.frame();
  ui::node* button = find(s.root(), [](ui::node* n) { return n->label == "Copy code"; });
  ASSERT_NE(button, nullptr);
  EXPECT_NE(button->flags & ui::flagDisabled, 0u);
  s.host().clipboard = "before";
  s.t->Click("Copy code");
  EXPECT_EQ(s.host().clipboard, "before");
}

}  // namespace
}  // namespace kivo::markdown
