#include "kivo/ui/editor/lexers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/ui/editor/tokens_test_util.h"

namespace kivo::editor {
namespace {

TEST(Relabel, SplitsAndMergesRuns) {
  const std::vector<Token> base = {{3, TokenIdentifier}, {5, TokenText}, {9, TokenString}};
  EXPECT_EQ(relabel(base, 2, 7, TokenKeyword),
            (std::vector<Token>{{2, TokenIdentifier}, {7, TokenKeyword}, {9, TokenString}}));
  EXPECT_EQ(relabel(base, 0, 3, TokenText), (std::vector<Token>{{5, TokenText}, {9, TokenString}}));
  EXPECT_EQ(relabel(base, 0, 9, TokenString), (std::vector<Token>{{9, TokenString}}));
  EXPECT_EQ(relabel(base, 4, 4, TokenKeyword), base);
  // An empty first token keeps its place.
  EXPECT_EQ(relabel({{0, TokenString}, {2, TokenEscape}}, 1, 2, TokenProperty),
            (std::vector<Token>{{0, TokenString}, {1, TokenEscape}, {2, TokenProperty}}));
}

TEST(JSON, KeysAreStringsFollowedByAColon) {
  checkLines({
      {"json",
       {"{\"a\\\"b\" : 1, \"c\": \"d\", \"e\"}"},
       {"pu({) pr(\"a\\\"b\") tx( ) op(:) tx( ) nu(1) pu(,) tx( ) pr(\"c\") op(:) tx( ) st(\"d\") pu(,) tx( ) st(\"e\") pu(})"}},
      {"json", {"[true, null, nul, 'x']"}, {"pu([) co(true) pu(,) tx( ) co(null) pu(,) tx( ) id(nul) pu(,) tx( ) st('x') pu(])"}},
      {"json", {"/* a", "*/ \"k\": 1 // c"}, {"cm(/* a)", "cm(*/) tx( ) pr(\"k\") op(:) tx( ) nu(1) tx( ) cm(// c)"}},
  });
}

TEST(TOML, HeadersAndKeys) {
  checkLines({
      {"toml", {"  [servers.alpha]  ", "[[array]]"}, {"tx(  ) ty([servers.alpha]) tx(  )", "ty([[array]])"}},
      {"toml", {"a.b-c = 1", "\"quoted\" = 1", "a = \"x=y\" # c", "x=true ; c"},
       {"pr(a.b-c) tx( ) op(=) tx( ) nu(1)", "st(\"quoted\") tx( ) op(=) tx( ) nu(1)",
        "pr(a) tx( ) op(=) tx( ) st(\"x=y\") tx( ) cm(# c)", "pr(x) op(=) co(true) tx( ) cm(; c)"}},
      // A line inside a multiline string is left as lexed: no key there.
      {"toml", {"s = \"\"\"", "x = 1", "\"\"\""}, {"pr(s) tx( ) op(=) tx( ) st(\"\"\")", "st(x = 1)", "st(\"\"\")"}},
      {"ini", {"[broken", "= 1"}, {"pu([) id(broken)", "op(=) tx( ) nu(1)"}},
  });
}

TEST(CSS, SelectorsAndDeclarations) {
  checkLines({
      {"css",
       {"a:hover { color: #fff; margin: -1.5em auto }"},
       {"tg(a) kw(:hover) tx( ) pu({) tx( ) pr(color) pu(:) tx( ) nu(#fff) pu(;) tx( ) pr(margin) pu(:) tx( ) "
        "nu(-1.5em) tx( ) co(auto) tx( ) pu(})"},
       {0}},
      {"css",
       {"p {", "background: url(http://x/y)", "--gap: 4px;", "gap: var(--gap)", "a:hover {", "}}"},
       {"tg(p) tx( ) pu({)", "pr(background) pu(:) tx( ) fn(url) pu(() co(http) kw(:) op(//) co(x) op(/) co(y) pu())",
        "pr(--gap) pu(:) tx( ) nu(4px) pu(;)", "pr(gap) pu(:) tx( ) fn(var) pu(() id(--gap) pu())",
        "tg(a) kw(:hover) tx( ) pu({)", "pu(}})"},
       {1 << 8, 1 << 8, 1 << 8, 1 << 8, 2 << 8, 0}},
      {"css", {".btn #main > p, $x !important \"s"},
       {"ty(.btn) tx( ) ty(#main) tx( ) op(>) tx( ) tg(p) pu(,) tx( ) id($x) tx( ) kw(!important) tx( ) st(\"s)"}},
      // A comment continues on the next line; "//" starts a comment to the end of the line.
      {"css", {"/* a", "b */ p { // c"}, {"cm(/* a)", "cm(b */) tx( ) tg(p) tx( ) pu({) tx( ) cm(// c)"}, {1, 1 << 8}},
  });
  // The brace depth is clamped to 0..255.
  cssLexer css;
  std::vector<Token> tokens;
  EXPECT_EQ(css.Tokenize(std::string(300, '{'), 0, tokens), 255u << 8);
  tokens.clear();
  EXPECT_EQ(css.Tokenize("}}", 1 << 8, tokens), 0u);
}

TEST(Diff, LinesByTheirBeginning) {
  checkLines({
      {"diff",
       {"diff --git a/x b/x", "index 1..2", "--- a/x", "+++ b/x", "@@ -1,3 +1,4 @@ func main() {", "@@ -1 +1 @@",
        "@@ broken", " context", "-x", "+y", "< old", "> new", "\\ No newline at end of file", "---", ""},
       {"me(diff --git a/x b/x)", "me(index 1..2)", "me(--- a/x)", "me(+++ b/x)", "kw(@@ -1,3 +1,4 @@) fn( func main() {)",
        "kw(@@ -1 +1 @@)", "kw(@@ broken)", "tx( context)", "de(-x)", "in(+y)", "de(< old)", "in(> new)",
        "cm(\\ No newline at end of file)", "me(---)", ""}},
  });
  std::vector<Token> tokens;
  EXPECT_EQ(tokenizerOf("diff").Tokenize("+a", 12345, tokens), 0u);
}

TEST(Markup, HTML) {
  checkLines({
      {"html",
       {"<a href=\"x\" disabled>link &amp; more</a>"},
       {"pu(<) tg(a) tx( ) at(href) op(=) st(\"x\") tx( ) at(disabled) pu(>) tx(link ) es(&amp;) tx( more) pu(</) tg(a) pu(>)"}},
      // Script content goes to the JavaScript lexer, whose template string spans the lines;
      // the element names match whatever their case.
      {"html",
       {"<SCRIPT>let x = `a", "b`;</Script>"},
       {"pu(<) tg(SCRIPT) pu(>) kw(let) tx( ) id(x) tx( ) op(=) tx( ) st(`a)", "st(b`) pu(;</) tg(Script) pu(>)"}},
      {"html", {"<style>p { color: red }</style>"},
       {"pu(<) tg(style) pu(>) tg(p) tx( ) pu({) tx( ) pr(color) pu(:) tx( ) co(red) tx( ) pu(}</) tg(style) pu(>)"}},
      // A line of script content that begins with the closing tag starts with an empty run.
      {"html", {"<script>", "</script>"}, {"pu(<) tg(script) pu(>)", "tx() pu(</) tg(script) pu(>)"}, {6, 0}},
      {"html", {"<!DOCTYPE html>", "<br/>x < y"}, {"me(<!DOCTYPE) tx( ) at(html) pu(>)", "pu(<) tg(br) pu(/>) tx(x < y)"}},
      {"html", {"<!-- a", "b --> c"}, {"cm(<!-- a)", "cm(b -->) tx( c)"}, {2, 0}},
      {"html", {"<a title=\"x", "y\" b>"}, {"pu(<) tg(a) tx( ) at(title) op(=) st(\"x)", "st(y\") tx( ) at(b) pu(>)"}, {3, 0}},
      {"html",
       {"a & b &#x27; &" + std::string(32, 'a') + ";"},
       {"tx(a & b ) es(&#x27;) tx( &" + std::string(32, 'a') + ";)"}},
  });
}

TEST(Markup, XML) {
  checkLines({
      // No embedded tokenizers and no raw-text elements.
      {"xml", {"<SCRIPT>let x = `a", "b`;</Script>"},
       {"pu(<) tg(SCRIPT) pu(>) tx(let x = `a)", "tx(b`;) pu(</) tg(Script) pu(>)"}, {0, 0}},
      {"xml", {"<?xml version=\"1.0\"?>", "<![CDATA[ x ]]> y", "<x:a b:c='d'/>"},
       {"me(<?xml) tx( ) at(version) op(=) st(\"1.0\") at(?) pu(>)", "st(<![CDATA[ x ]]>) tx( y)",
        "pu(<) tg(x:a) tx( ) at(b:c) op(=) st('d') pu(/>)"}},
  });
  EXPECT_EQ(indexFold("abc</SCRIPT>", "</script"), 3);
  EXPECT_EQ(indexFold("</scrip", "</script"), -1);
  EXPECT_EQ(indexFold("xÄb", "äb"), 1);
}

constexpr uint64_t kFenced = uint64_t{1} << 40;
constexpr uint64_t kTilde = uint64_t{1} << 41;
constexpr uint64_t fenceLen(uint64_t n) { return n << 42; }
constexpr uint64_t language(uint64_t n) { return n << 46; }
constexpr uint64_t kInComment = uint64_t{1} << 54;

TEST(Markdown, FencedBlocks) {
  const Tokenizer& goLex = tokenizerOf("go");
  std::vector<Token> scratch;
  const uint64_t goInRaw = goLex.Tokenize("s := `a", 0, scratch);
  checkLines({
      {"md", {"```go", "x := 1", "```"}, {"pu(```) ty(go)", "id(x) tx( ) op(:=) tx( ) nu(1)", "pu(```)"},
       {kFenced | fenceLen(3) | language(1), kFenced | fenceLen(3) | language(1), 0}},
      // The Go state survives an empty line, which yields one empty text token.
      {"md", {"  ``` go {x}", "s := `a", "", "b`", "```", ""},
       {"pu(  ```) ty( go {x})", "id(s) tx( ) op(:=) tx( ) st(`a)", "tx()", "st(b`)", "pu(```)", "tx()"},
       {kFenced | fenceLen(3) | language(1), kFenced | fenceLen(3) | language(1) | goInRaw,
        kFenced | fenceLen(3) | language(1) | goInRaw, kFenced | fenceLen(3) | language(1), 0, 0}},
      // Only a run at least as long as the opening one, of the same character, closes.
      {"md", {"````", "```", "~~~~", "   `````  "}, {"pu(````)", "cd(```)", "cd(~~~~)", "pu(   `````  )"},
       {kFenced | fenceLen(4), kFenced | fenceLen(4), kFenced | fenceLen(4), 0}},
      {"md", {"~~~ py", "```", "    ~~~", "~~~"}, {"pu(~~~) ty( py)", "tx(```)", "tx(    ) op(~~~)", "pu(~~~)"},
       {kFenced | kTilde | fenceLen(3) | language(5), kFenced | kTilde | fenceLen(3) | language(5),
        kFenced | kTilde | fenceLen(3) | language(5), 0}},
      {"md", {"```mermaid", "graph TD", "```"}, {"pu(```) ty(mermaid)", "cd(graph TD)", "pu(```)"}},
      // A backquote fence whose information contains a backquote is an inline code span.
      {"md", {"```go x```", "    ```"}, {"cd(```go x```)", "tx(    ```)"}, {0, 0}},
      // A fenced Markdown block is language 23; the fence inside it makes an embedded state
      // too large to carry, so the inner lines restart from 0.
      {"md", {"````md", "```go", "x", "```", "````"}, {"pu(````) ty(md)", "pu(```) ty(go)", "tx(x)", "pu(```)", "pu(````)"},
       {kFenced | fenceLen(4) | language(23), kFenced | fenceLen(4) | language(23), kFenced | fenceLen(4) | language(23),
        kFenced | fenceLen(4) | language(23), 0}},
      {"md", {"```" + std::string(20, '`'), std::string(15, '`')}, {"pu(" + std::string(23, '`') + ")", "pu(" + std::string(15, '`') + ")"},
       {kFenced | fenceLen(15), 0}},
  });
}

TEST(Markdown, BlockMarkers) {
  checkLines({
      {"md", {"# Title", "###### T", "#", "#Title", "####### T", "    # x"},
       {"he(# Title)", "he(###### T)", "he(#)", "tx(#Title)", "tx(####### T)", "tx(    # x)"}},
      {"md", {"***", "_ _ _", "---", "===", "- -", "* *"}, {"pu(***)", "pu(_ _ _)", "he(---)", "he(===)", "he(- -)", "pu(* *)"}},
      {"md", {"- [x] done with **bold**", "[ ] a", "+ [X]b"},
       {"tx() pu(-) tx( ) kw([x]) tx( done with ) sg(**bold**)", "tx() kw([ ]) tx( a)", "tx() pu(+) tx( ) li([X]) tx(b)"}},
      {"md", {"> > 1. item", "10) x", "1234567890. x", "  * a"},
       {"tx() pu(>) tx( ) pu(>) tx( ) pu(1.) tx( item)", "tx() pu(10)) tx( x)", "tx(1234567890. x)", "tx(  ) pu(*) tx( a)"}},
  });
}

TEST(Markdown, Inline) {
  checkLines({
      {"md", {"snake_case_name", "a *b* c", "a * b", "~x~ ~", "a **b*"},
       {"tx(snake_case_name)", "tx(a ) em(*b*) tx( c)", "tx(a * b)", "tx(~x~ ~)", "tx(a **b*)"}},
      {"md", {"see <http://a/b> or [t](u)", "<b>x</b> <a@b> <x"},
       {"tx(see ) li(<http://a/b>) tx( or ) li([t]) st((u))", "tx() tg(<b>) tx(x) tg(</b>) tx( ) li(<a@b>) tx( <x)"}},
      {"md", {"\\*not\\* ~~gone~~ a|b https://x.y/z) ![i](p) [r][l] [open"},
       {"tx() es(\\*) tx(not) es(\\*) tx( ) de(~~gone~~) tx( a) pu(|) tx(b ) li(https://x.y/z) tx() ) li(![i]) st((p)) "
        "tx( ) li([r]) st([l]) tx( [open)"}},
      {"md", {"``a`b`` `c"}, {"tx() cd(``a`b``) tx( `c)"}},
  });
}

TEST(Markdown, HTMLComments) {
  checkLines({
      {"md", {"text <!-- open", "still", "still --> *x*", "a <!-- b --> c"},
       {"tx(text ) cm(<!-- open)", "cm(still)", "cm(still -->) tx( ) em(*x*)", "tx(a ) cm(<!-- b -->) tx( c)"},
       {kInComment, kInComment, 0, 0}},
      // A comment closed and reopened on one line stays open.
      {"md", {"<!--", "a --> b <!-- c", ""}, {"tx() cm(<!--)", "cm(a -->) tx( b ) cm(<!-- c)", "cm()"},
       {kInComment, kInComment, kInComment}},
  });
}

}  // namespace
}  // namespace kivo::editor
