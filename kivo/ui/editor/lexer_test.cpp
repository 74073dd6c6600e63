#include "kivo/ui/editor/lexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/ui/editor/tokens_test_util.h"

namespace kivo::editor {
namespace {

TEST(Lexer, CodeRules) {
  checkLines({
      // A regular expression may follow a keyword; a call wins over the member rule.
      {"js", {"return /a[/]b/gi.test(x)"}, {"kw(return) tx( ) re(/a[/]b/gi) pu(.) fn(test) pu(() id(x) pu())"}},
      // After an operand "/" divides.
      {"js", {"x = a / b / c"}, {"id(x) tx( ) op(=) tx( ) id(a) tx( ) op(/) tx( ) id(b) tx( ) op(/) tx( ) id(c)"}},
      // An unterminated literal falls back to an operator.
      {"js", {"f(/x"}, {"fn(f) pu(() op(/) id(x)"}},
      {"go", {"0x1p-3 1e+5 1.5e-3 1+2 a.5 a..5"},
       {"nu(0x1p-3) tx( ) nu(1e+5) tx( ) nu(1.5e-3) tx( ) nu(1) op(+) nu(2) tx( ) id(a) nu(.5) tx( ) id(a) pu(..) nu(5)"}},
      {"go", {"len x string x.len(y)"},
       {"fn(len) tx( ) id(x) tx( ) ty(string) tx( ) id(x) pu(.) fn(len) pu(() id(y) pu())"}},
      {"go", {"x.len y.Type"}, {"id(x) pu(.) pr(len) tx( ) id(y) pu(.) pr(Type)"}},
      {"ts", {"void interface"}, {"ty(void) tx( ) kw(interface)"}},
      {"js", {"void interface Foo $el"}, {"kw(void) tx( ) id(interface) tx( ) ty(Foo) tx( ) id($el)"}},
      {"py", {"self cls True true"}, {"fn(self) tx( ) fn(cls) tx( ) co(True) tx( ) id(true)"}},
      {"sql", {"SELECT Select null NULL count (x)"},
       {"kw(SELECT) tx( ) kw(Select) tx( ) co(null) tx( ) co(NULL) tx( ) fn(count) tx( ) pu(() id(x) pu())"}},
      {"c", {"#include <x>"}, {"me(#include) tx( ) op(<) id(x) op(>)"}},
      {"c", {"  #  define X 1"}, {"tx(  ) me(#  define) tx( ) id(X) tx( ) nu(1)"}},
      {"c", {"a # b"}, {"id(a) tx( ) op(#) tx( ) id(b)"}},
      {"c", {"a=//c"}, {"id(a) op(=) cm(//c)"}},  // an operator run stops where a comment starts
      {"c", {"a=/*c*/b"}, {"id(a) op(=) cm(/*c*/) id(b)"}},
      {"rust", {"println!(\"x\") #[derive(Debug)]"},
       {"fn(println) op(!) pu(() st(\"x\") pu()) tx( ) op(#) pu([) fn(derive) pu(() ty(Debug) pu()])"}},
      {"py", {"@app.route(\"/\")"}, {"me(@app.route) pu(() st(\"/\") pu())"}},
      {"zig", {"const std = @import(\"std\");"},
       {"kw(const) tx( ) id(std) tx( ) op(=) tx( ) me(@import) pu(() st(\"std\") pu();)"}},
      {"yaml", {"key: value", "a::b"}, {"pr(key) op(:) tx( ) id(value)", "id(a) op(::) id(b)"}},
      {"sh", {"echo $HOME ${a b} $1 $", "x $ y"},
       {"fn(echo) tx( ) id($HOME) tx( ) id(${a b}) tx( ) id($1) tx( $)", "id(x) tx( $ ) id(y)"}},
      // A non-ASCII letter starts an identifier; other characters are text, one at a time.
      {"go", {"größe := π · 2"}, {"id(größe) tx( ) op(:=) tx( ) id(π) tx( · ) nu(2)"}},
  });
}

TEST(Lexer, Strings) {
  checkLines({
      {"py", {"rb'\\d' b\"\\n\" x'a'"}, {"st(rb'\\d') tx( ) st(b\") es(\\n) st(\") tx( ) id(x) st('a')"}},
      {"py", {"f\"{x}\" rF\"{a}\\d\""}, {"st(f\") es({) id(x) es(}) st(\") tx( ) st(rF\") es({) id(a) es(}) st(\\d\")"}},
      {"cpp", {"auto s = R\"(a", "b\\n)\" + 1"},
       {"kw(auto) tx( ) id(s) tx( ) op(=) tx( ) st(R\"(a)", "st(b\\n)\") tx( ) op(+) tx( ) nu(1)"}},
      {"rust", {"r#\"a\"b\"# 'c'"}, {"st(r#\"a\"b\"#) tx( ) st('c')"}},
      {"cs", {"$\"a{b}c\" @\"x\\\""}, {"st($\"a) es({) id(b) es(}) st(c\") tx( ) st(@\"x\\\")"}},
      {"kotlin", {"\"a $name ${x} \\$\""},
       {"st(\"a ) id($name) st( ) es(${) id(x) es(}) st( ) es(\\$) st(\")"}},
      {"zig", {"\\\\ a \"b\""}, {"st(\\\\ a \"b\")"}},
      {"sql", {"\"col\" `t` 'it''s'"}, {"id(\"col\") tx( ) id(`t`) tx( ) st('it''s')"}},
      {"lua", {"--[[ x ]] y [[a", "b]] --z"}, {"cm(--[[ x ]]) tx( ) id(y) tx( ) st([[a)", "st(b]]) tx( ) cm(--z)"}},
      // A template string continues on the next line; an escape at the start of the
      // continued line leaves an empty first token.
      {"js", {"let s = `abc", "\\n` + 1"}, {"kw(let) tx( ) id(s) tx( ) op(=) tx( ) st(`abc)", "st() es(\\n) st(`) tx( ) op(+) tx( ) nu(1)"}},
      // A single-line string with no closing quote ends with its line.
      {"go", {"x := \"abc", "y"}, {"id(x) tx( ) op(:=) tx( ) st(\"abc)", "id(y)"}},
      // Escapes take one whole code point.
      {"go", {"\"\\é\""}, {"st(\") es(\\é) st(\")"}},
  });
}

TEST(Lexer, Interpolation) {
  checkLines({
      // The inner braces are counted: only the brace that matches the opener ends the
      // expression.
      {"js", {"`a${ {b:1}.b }c`"}, {"st(`a) es(${) tx( ) pu({) id(b) op(:) nu(1) pu(}.) pr(b) tx( ) es(}) st(c`)"}},
      // Three levels are recorded; a fourth opener stays inside its string.
      {"js", {"`a${`b${`c${`d${x}e`}f`}g`}h`"},
       {"st(`a) es(${) st(`b) es(${) st(`c) es(${) st(`d) es(${) st(x}e`) es(}) st(f`) es(}) st(g`) es(}) st(h`)"}},
      // An expression may span lines; the string it belongs to resumes after it.
      {"ruby", {"\"a#{x +", "y}b\""}, {"st(\"a) es(#{) id(x) tx( ) op(+)", "id(y) es(}) st(b\")"}},
      // Python's formatted raw strings are numbered far beyond 31, and still resume the
      // right definition (a raw one: the backslash is no escape).
      {"py", {"x = rF'''{", "a}\\d'''"}, {"id(x) tx( ) op(=) tx( ) st(rF''') es({)", "id(a) es(}) st(\\d''')"}},
      // An unclosed single-line string inside an expression drops the whole interpolation.
      {"js", {"`${\"a", "b`"}, {"st(`) es(${) st(\"a)", "id(b) st(`)"}},
  });
}

TEST(Lexer, BlockComments) {
  std::vector<uint64_t> states;
  EXPECT_EQ(renderLines(tokenizerOf("rust"), {"/* a /* b */ c */ d", "/* a /* b", "c */ d */ e", "/*/*/*", "*/*/", "*/ f"},
                        &states),
            (std::vector<std::string>{"cm(/* a /* b */ c */) tx( ) id(d)", "cm(/* a /* b)", "cm(c */ d */) tx( ) id(e)",
                                      "cm(/*/*/*)", "cm(*/*/)", "cm(*/) tx( ) id(f)"}));
  EXPECT_EQ(states[1], (uint64_t{1} << 8) | 1);  // in comment 1 at depth 1
  EXPECT_EQ(states[3], (uint64_t{2} << 8) | 1);
  EXPECT_EQ(states[5], 0u);
  // Without nesting the first closer ends the comment.
  EXPECT_EQ(renderLines(tokenizerOf("c"), {"/* a /* b */ c */"}),
            (std::vector<std::string>{"cm(/* a /* b */) tx( ) id(c) tx( ) op(*/)"}));
}

TEST(Lexer, EmptyLinePassesStateThrough) {
  const Tokenizer& js = tokenizerOf("js");
  std::vector<Token> tokens;
  uint64_t inTemplate = js.Tokenize("`a", 0, tokens);
  ASSERT_NE(inTemplate, 0u);
  tokens.clear();
  EXPECT_EQ(js.Tokenize("", inTemplate, tokens), inTemplate);
  EXPECT_TRUE(tokens.empty());
  uint64_t inComment = js.Tokenize("/*", 0, tokens);
  tokens.clear();
  EXPECT_EQ(js.Tokenize("", inComment, tokens), inComment);
}

TEST(Lexer, ForeignStateIsReadAsZero) {
  const Tokenizer& go = tokenizerOf("go");
  std::vector<Token> a, b;
  for (uint64_t bad : {uint64_t{30}, uint64_t{32 + 40}, uint64_t{1} << 45, uint64_t{0x0f} << 16, uint64_t{0x08} << 24}) {
    SCOPED_TRACE(bad);
    a.clear();
    b.clear();
    EXPECT_EQ(go.Tokenize("x \"y\" /* z", bad, a), go.Tokenize("x \"y\" /* z", 0, b));
    EXPECT_EQ(a, b);
  }
}

TEST(Lexer, Helpers) {
  EXPECT_EQ(dollarEnd("$HOME/x", 0), 5u);
  EXPECT_EQ(dollarEnd("${a}b", 0), 4u);
  EXPECT_EQ(dollarEnd("${ab", 0), 4u);
  EXPECT_EQ(dollarEnd("$?x", 0), 2u);
  EXPECT_EQ(dollarEnd("$ ", 0), 1u);
  EXPECT_EQ(dollarEnd("$", 0), 1u);

  struct Case {
    const char* text;
    const char* identChars;
    bool start, part;
  };
  const Case cases[] = {
      {"a", "", true, true},   {"_", "", true, true},    {"1", "", false, true},  {"$", "$", true, true},
      {"$", "", false, false}, {"-", "-./", false, true}, {".", "-./", false, true}, {"/", "-./", true, true},
      {"é", "", true, true},   {"٣", "", false, true},    {"\xcc\x81", "", false, true},  // Arabic-Indic digit, combining mark
      {"·", "", false, false}, {"\xff", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(identStart(c.text, c.identChars), c.start);
    EXPECT_EQ(identPart(c.text, c.identChars), c.part);
  }
}

TEST(Lexer, WordTables) {
  WordTable t = words({"orphan", TokenKeyword, "if else", TokenConstant, "null  nil\tif"});
  EXPECT_EQ(t.size(), 5u);
  ASSERT_NE(t.find("orphan"), nullptr);
  EXPECT_EQ(*t.find("orphan"), TokenText);
  EXPECT_EQ(*t.find("else"), TokenKeyword);
  EXPECT_EQ(*t.find("if"), TokenConstant);  // a later group wins
  EXPECT_EQ(t.find("If"), nullptr);
  EXPECT_EQ(t.find(""), nullptr);
  // Growing keeps every entry.
  WordTable big;
  for (int i = 0; i < 500; ++i) big.set("w" + std::to_string(i), TokenType);
  for (int i = 0; i < 500; ++i) EXPECT_NE(big.find("w" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(big.find("w500"), nullptr);
}

TEST(Lexer, RegexCloserAsAWholeSearchFindsIt) {
  // Searches from every "/" of a line, left to right as the lexer makes them, sharing what
  // failed searches learnt: each must find what a search of its own to the end finds.
  auto whole = [](std::string_view line, size_t from) {
    bool inClass = false;
    for (size_t i = from; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '[' || line[i] == ']') {
        inClass = line[i] == '[';
      } else if (line[i] == '/' && !inClass) {
        return i;
      }
    }
    return std::string_view::npos;
  };
  static const char pieces[] = "//[[]]\\\\ab";
  std::mt19937 rng(3);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const size_t n = 1 + rng() % 30;
    for (size_t i = 0; i < n; ++i) line += pieces[rng() % (sizeof(pieces) - 1)];
    size_t failed = std::string_view::npos;
    for (size_t p = 0; p < line.size(); ++p) {
      if (line[p] != '/') continue;
      // The lexer skips some slashes (those not where an expression may begin).
      if (rng() % 3 == 0) continue;
      ASSERT_EQ(regexClose(line, p + 1, &failed), whole(line, p + 1)) << line << " from " << p + 1;
    }
  }
}

}  // namespace
}  // namespace kivo::editor
