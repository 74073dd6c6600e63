// The tokenizer contract, checked for every language of the table over real snippets, their
// mutilated copies and random bytes.
#include "kivo/ui/editor/syntax.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "kivo/ui/editor/languages.h"
#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/lexers.h"
#include "kivo/ui/editor/tokens_test_util.h"

namespace kivo::editor {
namespace {

// Checks the merge rule and the function wrapper directly, then runs each language of the table
// through the tokenizer contract. The contract tests differ only in their input: whole snippets,
// randomly edited snippets, and lines assembled from fragments. Each document goes as a list of
// lines to checkDocument, which passes the state from line to line, has checkLine judge the
// tokens, and then replays the lines backwards from the stored states. Snippets are looked up by
// language name, so the table and the map must agree. The random generators have fixed seeds, so a
// failure comes back when the same build runs again.
TEST(Syntax, MergeRule) {
  std::vector<Token> t;
  appendToken(t, 0, TokenText);  // an empty run on an empty list is kept
  EXPECT_EQ(t, (std::vector<Token>{{0, TokenText}}));
  appendToken(t, 3, TokenText);  // same kind: extended
  appendToken(t, 3, TokenKeyword);  // reaches nothing new: ignored
  // An end of 2 lies before the 3 already reached, so this is dropped as well. The next call
  // passes 3 with another kind and starts the second token.
  appendToken(t, 2, TokenString);
  appendToken(t, 5, TokenKeyword);
  EXPECT_EQ(t, (std::vector<Token>{{3, TokenText}, {5, TokenKeyword}}));
}

TEST(Syntax, TokenizerFuncPassesThrough) {
  std::string_view seenLine;
  uint64_t seenState = 0;
  TokenizerFunc f([&](std::string_view line, uint64_t state, std::vector<Token>& tokens) -> uint64_t {
    seenLine = line;
    seenState = state;
    tokens.push_back({7, TokenError});
    return 99;
  });
  // The list starts with a token to show that the wrapper hands over the caller's own list,
  // neither clearing it nor applying the merge rule to what the function adds.
  std::vector<Token> tokens = {{1, TokenText}};
  EXPECT_EQ(f.Tokenize("abc", 42, tokens), 99u);
  EXPECT_EQ(seenLine, "abc");
  EXPECT_EQ(seenState, 42u);
  EXPECT_EQ(tokens, (std::vector<Token>{{1, TokenText}, {7, TokenError}}));
}

// Small real snippets, chosen to open and close the constructs that carry state.
const std::map<std::string, std::string>& snippets() {
  // Built on the first call and shared by the tests after that. The keys must equal Language::Name
  // exactly, because the tests look snippets up by that name.
  static const std::map<std::string, std::string> s = {
      {"Go", "package main\n\nimport \"fmt\"\n\n/* block\n   comment */\nfunc main() {\n\ts := `raw\nstring`\n"
             "\tfmt.Println(len(s), 0x1F, 1.5e-3, 'x', \"a\\tb\") // done\n}\n"},
      {"JavaScript", "// @ts-check\nconst re = /a[/]b/gi;\nexport function f(x) {\n  return `v=${x + {a: 1}.a}\n"
                     "and ${`nested ${x}`}`;\n}\n@decorator class A {}\nlet y = x / 2 / 3;\n"},
      {"TypeScript", "interface P { name: string; age?: number }\ntype U = void | null;\nconst f = <T,>(x: T): T => x;\n"},
      {"JSON", "{\n  \"name\": \"x\",\n  \"list\": [1, 2.5e3, true, null],\n  /* c */ \"esc\\\"aped\" : {}\n}\n"},
      {"Python", "@dataclass\nclass A(Base):\n    \"\"\"Doc\n    string.\"\"\"\n    def f(self, x=rb'\\d'):\n"
                 "        return f'''{x!r}\n{self}''' + F\"{x}\"\n# comment\n"},
      {"Rust", "#[derive(Debug)]\nfn main() {\n    /* a /* nested */\n    still */\n    let s = r#\"raw \"q\"\"#;\n"
               "    println!(\"{}\", b\"x\\n\");\n}\n"},
      {"C", "#include <stdio.h>\n  #define X(a) ((a) * 2)\nint main(void) {\n  /* c\n  */ return printf(\"%d\\n\", 'a');\n}\n"},
      {"C++", "template <typename T>\nauto f() -> std::string {\n  return R\"(raw\n)\"  \" + std::string{};\n}\n"},
      {"Java", "@Override\npublic String s() {\n  return \"\"\"\n    text\n    \"\"\";\n}\n"},
      {"Kotlin", "fun main() {\n  val s = \"\"\"a ${x.y}\n  $name\"\"\"\n  /* a /* b */ */\n}\n"},
      {"Swift", "#if DEBUG\n@objc func f() -> Int {\n  let s = \"\"\"\n  hi \\(x)\n  \"\"\"\n  return 0\n}\n#endif\n"},
      {"C#", "#region A\nvar s = $\"a {b} c\";\nvar v = @\"multi\nline\";\n#endregion\n"},
      {"Shell", "#!/bin/sh\nif [ -n \"$HOME\" ]; then\n  echo \"multi\nline ${USER}\" 'single\nquoted' `date`\nfi\n"},
      {"YAML", "key: value\nlist:\n  - \"a\\tb\"\n  - 'c'\nanchor: &a !tag ~\n"},
      {"TOML", "[server]\nhost = \"x\"\n[[items]]\nname.first-part = '''multi\nline'''\n; ini comment\n"},
      {"SQL", "SELECT \"col\", `t` FROM x WHERE a = 'it''s\nmultiline' -- c\n/* block\n*/ AND NULL;\n"},
      {"Ruby", "class A < B\n  def f?(x)\n    \"a #{x +\n    1} b\"\n  end\nend\n"},
      {"Lua", "local function f(a)\n  --[[ block\n  ]] return [[long\nstring]] .. \"x\"\nend\n"},
      {"PHP", "<?php\n$x = \"a $y {$z}\";\n# hash\nfunction f() { return 'q'; }\n"},
      {"CSS", "@media screen {\n  a:hover, .b #c { color: #fff; margin: -1px auto; }\n  /* open\n  */\n}\n"},
      {"HTML", "<!DOCTYPE html>\n<html><head><style>\np { color: red }\n</style>\n<script>\nlet t = `a\nb`;\n"
               "</script><!-- c\n--></head>\n<body a=\"x\ny\">&amp;<![CDATA[ x ]]></body></html>\n"},
      {"XML", "<?xml version=\"1.0\"?>\n<a:b c='d'>\n  <!-- note\n  -->\n  <![CDATA[ raw\n  ]]>\n</a:b>\n"},
      {"Markdown", "# Title\n\nSome *emph* and **strong** with `code` and [a link](http://x).\n\n- [x] task\n"
                   "> quote\n\n```go\nfunc f() {\n\ts := `raw\n\n\tline`\n}\n```\n\n~~~~ html\n<script>\nlet x = 1\n"
                   "</script>\n~~~~\n\n<!-- hidden\ncomment -->\n| a | b |\n|---|---|\n"},
      {"Diff", "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ f\n-old\n+new\n context\n\\ No newline\n"},
      {"Dockerfile", "FROM debian:12 AS build\nARG V=1\nRUN echo \"$V\" && \\\n    make ${TARGET}\n"},
      {"Makefile", "CC ?= gcc\nall: main.o\n\t$(CC) -o $@ $^ \"x\"\nifeq ($(V),1)\nendif\n"},
      {"Protobuf", "syntax = \"proto3\";\nmessage M {\n  repeated int32 x = 1; // c\n  /* b */\n}\n"},
      {"Zig", "const std = @import(\"std\");\npub fn main() !void {\n    const s =\n        \\\\ line\n"
              "        \\\\ two\n    ;\n}\n"},
  };
  return s;
}

// Text with k line breaks gives k + 1 lines, so the result is never empty. The snippets end in a
// line break, which gives each of them a final empty line and so covers the empty line rule too.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The byte offsets at which characters start (each invalid byte is a character), and the end.
std::vector<bool> boundaries(std::string_view line) {
  // One slot more than there are bytes, because a token may end at line.size(). For an "a"
  // followed by a two-byte character, slots 0, 1 and 3 are true and slot 2 is false.
  std::vector<bool> at(line.size() + 1, false);
  size_t i = 0;
  while (i < line.size()) {
    at[i] = true;
    i += static_cast<size_t>(base::utf8::DecodeRune(line.substr(i)).size);
  }
  at[line.size()] = true;
  return at;
}

// Checks the contract on one line's tokens.
void checkLine(const Language& lang, std::string_view line, const std::vector<Token>& tokens, uint64_t state) {
  // Adds the language, the line and its rendered tokens to any failure reported before this
  // function returns, which the bare assertions below would not show.
  SCOPED_TRACE(testing::Message() << lang.Name << " line \"" << line << "\" -> " << render(line, tokens));
  if (line.empty()) {
    if (lang.Name == "Markdown") {
      ASSERT_EQ(tokens.size(), 1u);
      EXPECT_EQ(tokens[0].End, 0);
    } else {
      EXPECT_TRUE(tokens.empty());
    }
  } else {
    // Must be fatal, since back() and tokens[0] below need at least one token. It leaves only this
    // function, so callers have to ask HasFatalFailure themselves.
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().End, static_cast<int64_t>(line.size()));
    EXPECT_GE(tokens[0].End, 0);
    std::vector<bool> at = boundaries(line);
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_LT(tokens[i].Kind, kTokenKindCount);
      // The first token is exempt from the comparison with a predecessor, which is what lets it be
      // empty and end at 0.
      if (i > 0) {
        EXPECT_GT(tokens[i].End, tokens[i - 1].End) << "token " << i;
        EXPECT_NE(tokens[i].Kind, tokens[i - 1].Kind) << "token " << i;
      }
      // The expectations above do not stop the test, so a wrong end can still arrive here; the
      // range check keeps it from indexing outside the vector.
      if (tokens[i].End >= 0 && tokens[i].End <= static_cast<int64_t>(line.size())) {
        EXPECT_TRUE(at[static_cast<size_t>(tokens[i].End)]) << "token " << i << " ends inside a character";
      }
    }
  }
  // Each tokenizer keeps its state inside its own fields.
  const Tokenizer* t = lang.Tokenizer.get();
  // A limit of 40 bits also fits the 48 bits that the markup lexer has for an inner state. The CSS
  // mask allows bit 0 and bits 8 to 15, and Diff must carry nothing from line to line. Languages
  // matching none of these branches get no state check.
  if (dynamic_cast<const lexer*>(t) || dynamic_cast<const jsonLexer*>(t) || dynamic_cast<const tomlLexer*>(t)) {
    EXPECT_LT(state, uint64_t{1} << 40);
  } else if (dynamic_cast<const cssLexer*>(t)) {
    EXPECT_EQ(state & ~uint64_t{0xff01}, 0u);
  } else if (dynamic_cast<const markdownLexer*>(t)) {
    EXPECT_LT(state, uint64_t{1} << 55);
  } else if (lang.Name == "Diff") {
    EXPECT_EQ(state, 0u);
  }
}

// Tokenizes a document line by line from state 0, checking every line; then tokenizes each
// line again, last to first, from its stored start state, which must give the same tokens and
// end state (nothing is remembered between calls).
void checkDocument(const Language& lang, const std::vector<std::string>& lines) {
  const Tokenizer& tok = *lang.Tokenizer;
  std::vector<uint64_t> starts, ends;
  std::vector<std::vector<Token>> all;
  uint64_t state = 0;
  std::vector<Token> tokens;
  for (const std::string& line : lines) {
    // Stored before the call, so starts[i] is the state line i was given and ends[i] the one it
    // returned. The replay below needs both.
    starts.push_back(state);
    // Tokenizers append to the list, so without this the tokens of earlier lines would stay in it.
    tokens.clear();
    state = tok.Tokenize(line, state, tokens);
    checkLine(lang, line, tokens, state);
    all.push_back(tokens);
    ends.push_back(state);
    if (testing::Test::HasFatalFailure()) return;
  }
  // The condition compares i before decrementing it, so the body sees size - 1 down to 0 and the
  // unsigned index never wraps inside the loop. Going backwards means that each call follows one
  // for a different neighbour than in the first pass, which would expose remembered context.
  for (size_t i = lines.size(); i-- > 0;) {
    tokens.clear();
    uint64_t end = tok.Tokenize(lines[i], starts[i], tokens);
    ASSERT_EQ(end, ends[i]) << lang.Name << " line " << i << ": " << lines[i];
    ASSERT_EQ(tokens, all[i]) << lang.Name << " line " << i << ": " << lines[i];
  }
}

TEST(Contract, RealSnippets) {
  // Together with the lookup of each name below, the equal counts catch a language added without a
  // snippet as well as a snippet left without a language.
  ASSERT_EQ(snippets().size(), kLanguageCount);
  for (const Language& lang : Languages()) {
    auto it = snippets().find(lang.Name);
    ASSERT_NE(it, snippets().end()) << lang.Name;
    checkDocument(lang, splitLines(it->second));
  }
}

TEST(Contract, MutilatedSnippets) {
  // Snippets cut at random points, with lines joined or split there, so that strings,
  // comments and interpolations open and close across unusual boundaries.
  std::mt19937 rng(20240611);
  for (const Language& lang : Languages()) {
    const std::string& text = snippets().at(lang.Name);
    for (int round = 0; round < 40; ++round) {
      std::string t = text;
      int edits = 1 + static_cast<int>(rng() % 4);
      // The emptiness check protects the modulo by t.size() below, since an earlier erase can
      // remove the last bytes.
      for (int e = 0; e < edits && !t.empty(); ++e) {
        size_t at = rng() % t.size();
        switch (rng() % 3) {
          // Removes 1 to 6 bytes, or fewer at the end of the text: with 10 bytes and at = 8, a
          // count of 6 removes 2. Losing a line break this way joins two lines.
          case 0: t.erase(at, 1 + rng() % 6); break;
          case 1: t.insert(at, "\n"); break;
          // Copies 1 to 8 bytes from a random place to another, which can duplicate an opener or a
          // closer. The start is below t.size(), so substr does not throw.
          default: t.insert(at, t.substr(rng() % t.size(), 1 + rng() % 8)); break;
        }
      }
      checkDocument(lang, splitLines(t));
      // A fatal failure in checkDocument only returns from that helper. Without this check the
      // remaining rounds would run on and bury the first report.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Contract, RandomBytes) {
  // Lines built from fragments that open, close and escape things in the various languages,
  // mixed with multi-byte, invalid and control bytes.
  static const char* const fragments[] = {
      "\"", "'", "`", "\\", "/", "*", "#", "-", "<", ">", "!", "?", "[", "]", "{", "}", "(", ")", "$", "@", ":", ";",
      "=", ",", ".", "&", "|", "~", "_", " ", "\t", "\r", "a", "Z", "x", "0", "7", "${", "#{", "<!--", "-->", "```",
      "~~~", "</script", "<script>", "<style>", "</style>", "R\"(", ")\"", "\"\"\"", "'''", "--[[", "]]", "@@",
      "/*", "*/", "//", "--", "0x1p-3", "rb'", "f\"", "\\\\", "é", "π", "日本", "\xff", "\xe2\x82", "\xcc\x81",
      std::string_view("\0", 1).data(), "**", "__", "[x] ", "# ", "    ", "> ", "1. ", "http://", "&amp;", "&#",
      "<![CDATA[", "<?", "<!", "+++", "return", "if", "SELECT", "true", "null",
  };
  constexpr size_t kFragments = sizeof fragments / sizeof fragments[0];
  std::mt19937 rng(7);
  for (const Language& lang : Languages()) {
    for (int doc = 0; doc < 60; ++doc) {
      // Each document has 1 to 12 lines of 0 to 13 fragments, so empty lines occur between others
      // and meet whatever state is open there. No fragment holds a line break, so the lines need
      // no splitting.
      std::vector<std::string> lines(1 + rng() % 12);
      for (std::string& line : lines) {
        size_t n = rng() % 14;
        for (size_t k = 0; k < n; ++k) {
          // One generator serves all languages in turn, so changing the fragment list or the order
          // of the table changes the documents that later languages receive.
          size_t f = rng() % kFragments;
          // The NUL fragment is one byte, not an empty C string.
          if (fragments[f][0] == '\0') {
            line.push_back('\0');
          } else {
            line += fragments[f];
          }
        }
      }
      checkDocument(lang, lines);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kivo::editor
