#include "kivo/ui/editor/lexers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivo/ui/editor/languages.h"
#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/tokens_test_util.h"

namespace kivo::editor {
namespace {

// The Markdown lexer as it was before its searches were made linear: it read the rest of
// the line again for every opener left unclosed. The reference its tokens must equal.
namespace before {

constexpr uint64_t kEmbeddedMask = (uint64_t{1} << 40) - 1;
constexpr uint64_t kFencedBit = uint64_t{1} << 40;
constexpr uint64_t kTilde = uint64_t{1} << 41;
constexpr int kFenceLenShift = 42;
constexpr int kLanguageShift = 46;
constexpr uint64_t kCommentBit = uint64_t{1} << 54;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
inline bool allBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isBlank); }

// Whether a state could have come from this lexer; anything else is read as 0.
bool validState(uint64_t state) {
  if (state >> 55 != 0) return false;
  bool fenced = (state & kFencedBit) != 0;
  if ((state & kCommentBit) != 0) return !fenced && (state & ~kCommentBit) == 0;
  if (!fenced) return state == 0;
  return ((state >> kFenceLenShift) & 0xf) >= 3;
}

// Bytes at which a run of plain inline text stops because something may start there.
constexpr std::array<bool, 256> kInlineStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\`<[!*_~h|")) t[c] = true;
  return t;
}();

class inlineScanner {
 public:
  inlineScanner(std::string_view line, std::vector<Token>& tokens) : line_(line), tokens_(tokens) {}

  // Scans from `from` to the end of the line; true when the line ends inside an HTML comment
  // that the scan opened.
  bool scan(size_t from);

 private:
  void add(size_t end, TokenKind k) { appendToken(tokens_, static_cast<int64_t>(end), k); }
  size_t step(size_t p);

  std::string_view line_;
  std::vector<Token>& tokens_;
  bool openComment_ = false;
};

bool inlineScanner::scan(size_t from) {
  size_t p = from;
  while (p < line_.size()) p = step(p);
  return openComment_;
}

// Length of the run of c at i.
size_t runAt(std::string_view s, size_t i, char c) {
  size_t j = i;
  while (j < s.size() && s[j] == c) ++j;
  return j - i;
}

size_t inlineScanner::step(size_t p) {
  std::string_view line = line_;
  size_t n = line.size();
  char c = line[p];
  char c1 = p + 1 < n ? line[p + 1] : 0;

  // 1. Backslash escape.
  if (c == '\\' && c1 != 0 && std::strchr("\\`*_{}[]()#+-.!|<>~", c1) != nullptr) {
    add(p + 2, TokenEscape);
    return p + 2;
  }
  // 2. Code span: a run of backquotes closed by a run of the same length.
  if (c == '`') {
    size_t len = runAt(line, p, '`');
    size_t i = p + len;
    while (i < n) {
      size_t at = line.find('`', i);
      if (at == std::string_view::npos) break;
      size_t run = runAt(line, at, '`');
      if (run == len) {
        add(at + run, TokenCode);
        return at + run;
      }
      i = at + run;
    }
    add(p + len, TokenText);
    return p + len;
  }
  if (c == '<') {
    // 3. HTML comment.
    if (line.substr(p).starts_with("<!--")) {
      size_t close = line.find("-->", p + 4);
      if (close == std::string_view::npos) {
        add(n, TokenComment);
        openComment_ = true;
        return n;
      }
      add(close + 3, TokenComment);
      return close + 3;
    }
    // 4. Autolink or inline tag.
    if (c1 == '/' || (p + 1 < n && identStart(line.substr(p + 1), {}))) {
      size_t close = line.find('>', p + 1);
      if (close == std::string_view::npos) {
        add(p + 1, TokenText);
        return p + 1;
      }
      std::string_view inside = line.substr(p + 1, close - p - 1);
      bool link = inside.find("://") != std::string_view::npos || inside.find('@') != std::string_view::npos;
      add(close + 1, link ? TokenLink : TokenTag);
      return close + 1;
    }
  }
  // 5. Link text, with its destination or reference label when one follows directly.
  if (c == '[' || (c == '!' && c1 == '[')) {
    size_t open = c == '[' ? p : p + 1;
    size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) {
      add(open + 1, TokenText);
      return open + 1;
    }
    add(close + 1, TokenLink);
    size_t i = close + 1;
    if (i < n && (line[i] == '(' || line[i] == '[')) {
      size_t end = line.find(line[i] == '(' ? ')' : ']', i + 1);
      if (end != std::string_view::npos) {
        add(end + 1, TokenString);
        return end + 1;
      }
    }
    return i;
  }
  // 6. Emphasis, strong emphasis and strikethrough.
  if (c == '*' || c == '_' || c == '~') {
    size_t len = runAt(line, p, c);
    size_t after = p + len;
    bool text = (c == '~' && len == 1) || after >= n || line[after] == ' ';
    if (!text && c == '_' && p > 0) {
      unsigned char prev = static_cast<unsigned char>(line[p - 1]);
      text = isASCIILetter(prev) || isDigit(prev) || prev == '_';
    }
    if (!text && after + 1 < n) {
      std::string_view run = line.substr(p, len);
      size_t close = line.find(run, after + 1);
      if (close != std::string_view::npos && line[close - 1] != ' ') {
        TokenKind kind = c == '~' ? TokenDeleted : len == 1 ? TokenEmphasis : TokenStrong;
        add(close + len, kind);
        return close + len;
      }
    }
    add(after, TokenText);
    return after;
  }
  // 7. Bare web address.
  if (c == 'h') {
    std::string_view rest = line.substr(p);
    if (rest.starts_with("http://") || rest.starts_with("https://")) {
      size_t end = line.find_first_of(" )>", p);
      if (end == std::string_view::npos) end = n;
      add(end, TokenLink);
      return end;
    }
  }
  // 8. Table pipe.
  if (c == '|') {
    add(p + 1, TokenPunctuation);
    return p + 1;
  }
  // 9. Text up to the next character that may start something.
  size_t i = p + 1;
  while (i < n && !kInlineStop[static_cast<unsigned char>(line[i])]) ++i;
  add(i, TokenText);
  return i;
}

uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) {
  if (!validState(state)) state = 0;
  size_t n = line.size();
  auto add = [&](size_t end, TokenKind k) { appendToken(tokens, static_cast<int64_t>(end), k); };
  size_t indent = 0;
  while (indent < n && line[indent] == ' ') ++indent;
  std::string_view rest = line.substr(indent);
  bool deep = indent > 3;

  // 1. Inside an HTML comment.
  if ((state & kCommentBit) != 0) {
    size_t close = line.find("-->");
    if (close == std::string_view::npos) {
      add(n, TokenComment);
      return state;
    }
    add(close + 3, TokenComment);
    bool open = inlineScanner(line, tokens).scan(close + 3);
    return open ? kCommentBit : 0;
  }

  // 2. Inside a fenced block: the closing fence, or a line of code.
  if ((state & kFencedBit) != 0) {
    char fence = (state & kTilde) != 0 ? '~' : '`';
    size_t run = runAt(rest, 0, fence);
    size_t fenceLen = (state >> kFenceLenShift) & 0xf;
    if (!deep && run >= fenceLen && allBlank(rest.substr(run))) {
      add(n, TokenPunctuation);
      return 0;
    }
    size_t number = (state >> kLanguageShift) & 0xff;
    const std::vector<Language>& table = Languages();
    const Tokenizer* inner = number >= 1 && number <= table.size() ? table[number - 1].Tokenizer.get() : nullptr;
    if (inner == nullptr) {
      add(n, TokenCode);
      return state;
    }
    uint64_t next = inner->Tokenize(line, state & kEmbeddedMask, tokens);
    add(n, TokenText);  // pads a line the tokenizer left short; one empty token for an empty line
    if (next > kEmbeddedMask) next = 0;  // too large to carry: the block restarts from 0
    return (state & ~kEmbeddedMask) | next;
  }

  // 3. Fence opening.
  if (!deep && (rest.starts_with("```") || rest.starts_with("~~~"))) {
    char fence = rest[0];
    size_t run = runAt(rest, 0, fence);
    std::string_view info = rest.substr(run);
    if (fence == '~' || info.find('`') == std::string_view::npos) {
      add(indent + run, TokenPunctuation);
      add(n, TokenType);
      size_t b = 0;
      while (b < info.size() && isBlank(info[b])) ++b;
      size_t e = b;
      while (e < info.size() && info[e] != ' ' && info[e] != '\t' && info[e] != '{') ++e;
      uint64_t number = 0;
      if (const Language* lang = LanguageNamed(info.substr(b, e - b))) {
        number = static_cast<uint64_t>(lang - Languages().data()) + 1;
      }
      return kFencedBit | (fence == '~' ? kTilde : 0) | (static_cast<uint64_t>(std::min<size_t>(run, 15)) << kFenceLenShift) |
             (number << kLanguageShift);
    }
    bool open = inlineScanner(line, tokens).scan(0);
    return open ? kCommentBit : 0;
  }

  if (!deep) {
    // 4. ATX heading.
    size_t hashes = runAt(rest, 0, '#');
    if (hashes >= 1 && hashes <= 6 && (hashes == rest.size() || rest[hashes] == ' ' || rest[hashes] == '\t')) {
      add(n, TokenHeading);
      return 0;
    }
    // 5. Setext underline, or a rule of dashes.
    bool equals = !rest.empty() && rest.find_first_not_of('=') == std::string_view::npos;
    bool dashes = rest.size() >= 2 && rest.find_first_not_of("- ") == std::string_view::npos &&
                  std::count(rest.begin(), rest.end(), '-') >= 2;
    if (equals || dashes) {
      add(n, TokenHeading);
      return 0;
    }
    // 6. Thematic break of "*" or "_".
    if (rest.size() >= 3 && (rest.find_first_not_of("* ") == std::string_view::npos ||
                             rest.find_first_not_of("_ ") == std::string_view::npos)) {
      add(n, TokenPunctuation);
      return 0;
    }
  }

  // 7. Any other line: quote and list markers, a task box, then inline spans.
  size_t p = indent;
  add(p, TokenText);  // leading spaces; an empty first token when there are none
  while (p < n && line[p] == '>') {
    add(p + 1, TokenPunctuation);
    ++p;
    while (p < n && line[p] == ' ') ++p;
    add(p, TokenText);
  }
  if (p + 1 < n && (line[p] == '*' || line[p] == '+' || line[p] == '-') && line[p + 1] == ' ') {
    add(p + 1, TokenPunctuation);
    ++p;
  } else {
    size_t d = p;
    while (d < n && d - p < 10 && isDigit(static_cast<unsigned char>(line[d]))) ++d;
    size_t digits = d - p;
    if (digits >= 1 && digits <= 9 && d + 1 < n && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ') {
      add(d + 1, TokenPunctuation);
      p = d + 1;
    }
  }
  size_t box = p;
  while (box < n && line[box] == ' ') ++box;
  std::string_view at = line.substr(box);
  if (at.starts_with("[ ] ") || at.starts_with("[x] ") || at.starts_with("[X] ")) {
    add(box, TokenText);
    add(box + 3, TokenKeyword);
    p = box + 3;
  }
  bool open = inlineScanner(line, tokens).scan(p);
  return open ? kCommentBit : 0;
}


}  // namespace before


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

TEST(CSS, SelectorAheadAsTheRestOfTheLineTells) {
  static const char pieces[] = "{{;;:ab ";
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const size_t n = 1 + rng() % 30;
    for (size_t i = 0; i < n; ++i) line += pieces[rng() % (sizeof(pieces) - 1)];
    selectorAhead ahead(line);
    for (size_t p = 0; p <= line.size(); p += rng() % 4) {
      ASSERT_EQ(ahead.at(p), cssSelectorAhead(std::string_view(line).substr(p))) << line << " from " << p;
    }
  }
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

TEST(Markdown, InlineSpansAsBeforeOnRandomLines) {
  // Lines of markers that open and close in every order, many of them left open, and the
  // same shapes long: the lexer's tokens and state must be those of its earlier searches.
  static const char* const pieces[] = {"`",  "``", "```", "*",  "**", "***", "_",   "__",  "~",   "~~", "[",   "]",  "(",
                                       ")",  "![", "<",   ">",  "<a", "</",  "<!--", "-->", "\\", "\\*", "\\`", "a",  " ",
                                       "  ", "|",  "@",   "://", "http://x", "# ", "- ", "> ", "1. ", "[ ] ", "===", "é"};
  const markdownLexer lexer;
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int n = round % 100 == 0 ? 4000 : 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) line += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    const uint64_t state = rng() % 4 == 0 ? kInComment : 0;
    std::vector<Token> got, want;
    const uint64_t gotState = lexer.Tokenize(line, state, got);
    const uint64_t wantState = before::Tokenize(line, state, want);
    ASSERT_EQ(render(line, got), render(line, want)) << line;
    ASSERT_EQ(gotState, wantState) << line;
  }
}

}  // namespace
}  // namespace kivo::editor
