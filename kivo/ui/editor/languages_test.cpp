/*
 * Tests the language table through its public lookups: the order of the entries, lookup by name,
 * alias and extension, the editing data, the indentation patterns and the tokenizers that entries
 * share. The larger tests walk a local array of cases, fetch the language with LanguageNamed and
 * compare its fields; SCOPED_TRACE puts the query, the name or the sample line into a failure
 * message. Lookups that are dereferenced in those loops go through ASSERT_NE first, so a missing
 * language fails the test instead of crashing it. The last test checks that a malformed pattern
 * ends the process.
 */
#include "kivo/ui/editor/languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/ui/editor/lexers.h"

namespace kivo::editor {
namespace {

TEST(Languages, TableOrder) {
  const std::vector<std::string> want = {"Go",   "JavaScript", "TypeScript", "JSON",     "Python",     "Rust",
                                         "C",    "C++",        "Java",       "Kotlin",   "Swift",      "C#",
                                         "Shell", "YAML",      "TOML",       "SQL",      "Ruby",       "Lua",
                                         "PHP",  "CSS",        "HTML",       "XML",      "Markdown",   "Diff",
                                         "Dockerfile", "Makefile", "Protobuf", "Zig"};
  const std::vector<Language>& table = Languages();
  // The loop below indexes the table by positions in want, so a size mismatch has to end the test
  // before table[i] can run past the end.
  ASSERT_EQ(table.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table[i].Name, want[i]);
    EXPECT_NE(table[i].Tokenizer, nullptr) << want[i];
  }
  EXPECT_EQ(&Languages(), &table);  // built once
}

TEST(Languages, LookupByNameAliasAndExtension) {
  struct Case {
    const char* query;
    const char* want;  // nullptr: not found
  };
  // The rows cover trimming, case folding, aliases, extensions and misses. ".go" misses because
  // extensions are compared without their dot, so the query would have to be "go".
  const Case cases[] = {
      {"  Python3 ", "Python"},  {"PY", "Python"},     {"c", "C"},          {"h", "C"},  // extension, C before C++
      {"m", "C++"},              {"plist", "XML"},     {"svg", "XML"},      {"json5", "JSON"},
      {"webmanifest", "JSON"},   {"Dockerfile", "Dockerfile"},             {"Makefile", "Makefile"},
      {"mk", "Makefile"},        {"c++", "C++"},       {"C#", "C#"},        {"objective-c", "C++"},
      {"tsx", "TypeScript"},     {"golang", "Go"},     {"udiff", "Diff"},   {"\tmarkdown\n", "Markdown"},
      {"postgres", "SQL"},       {"conf", "TOML"},     {"properties", "TOML"}, {"sass", "CSS"},
      {"GNUmakefile", nullptr},  {"tsconfig.json", nullptr},  // file names are not consulted
      {".go", nullptr},          {"", nullptr},        {"   ", nullptr},     {"brainfuck", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Language* l = LanguageNamed(c.query);
    if (c.want == nullptr) {
      EXPECT_EQ(l, nullptr);
    } else {
      // A miss here leaves the whole test, not just this row, because l->Name would dereference
      // null.
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->Name, c.want);
    }
  }
  EXPECT_EQ(languageAlias("py"), "python");
  EXPECT_EQ(languageAlias("Py"), "Py");  // aliases are lower case; callers lower-case first
  EXPECT_EQ(languageAlias("nothing"), "nothing");
}

// Flattens a list into one string so that a row can state it as a literal. Each pair ends with a
// space, hence the trailing space in the expected values; an empty list gives "".
std::string pairs(const std::vector<BracketPair>& list) {
  std::string out;
  for (const BracketPair& p : list) {
    out += p.Open + p.Close;
    out += p.NotIn.empty() ? " " : "* ";
  }
  return out;
}

TEST(Languages, EditingConventions) {
  struct Case {
    const char* name;
    const char* brackets, *autoClose;
    int tab;
    bool hard;
    const char* lineComment;
    const char* blockOpen;
  };
  // "*" marks a pair that is not closed inside strings and comments.
  const Case cases[] = {
      {"Go", "() [] {} ", "() [] {} \"\"* ''* ``* ", 4, true, "//", "/*"},
      {"HTML", "<> () [] {} ", "() [] {} \"\"* ''* ", 2, false, "", "<!--"},
      {"XML", "<> ", "() [] {} \"\"* ''* ", 2, false, "", "<!--"},
      {"Diff", "", "", 4, false, "", ""},
      {"Markdown", "() [] {} ", "() [] {} ``* ", 2, false, "", "<!--"},
      {"Lua", "() [] {} ", "() [] {} \"\"* ''* ", 2, false, "--", "--[["},
      {"Makefile", "() [] {} ", "() [] {} \"\"* ''* ", 4, true, "#", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Language* l = LanguageNamed(c.name);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(pairs(l->Brackets), c.brackets);
    EXPECT_EQ(pairs(l->AutoClose), c.autoClose);
    EXPECT_EQ(l->TabSize, c.tab);
    EXPECT_EQ(l->HardTabs, c.hard);
    EXPECT_EQ(l->LineComment, c.lineComment);
    EXPECT_EQ(l->BlockComment.first, c.blockOpen);
  }
  // The "*" in Go's row shows only that NotIn is not empty; this checks its exact kinds and their
  // order. The row also requires the quote pair, so the loop cannot pass merely because the pair
  // is absent.
  for (const BracketPair& p : LanguageNamed("go")->AutoClose) {
    if (p.Open == "\"") {
      EXPECT_EQ(p.NotIn, (std::vector<TokenKind>{TokenString, TokenComment}));
    }
  }
  EXPECT_EQ(LanguageNamed("xml")->WordChars, "-:");
  EXPECT_EQ(LanguageNamed("js")->WordChars, "$");
}

TEST(Languages, IndentationPatterns) {
  struct Case {
    const char* language;
    const char* line;
    bool increase, decrease;
  };
  const Case cases[] = {
      {"python", "def f(x):", true, false},   {"python", "  if x:  # why", true, false},
      {"python", "x = [", true, false},        {"python", "x = 1", false, false},
      {"python", "define():", false, false},  // a word boundary after the keyword
      {"sh", "if a; then", true, false},       {"sh", "fi", false, true},
      {"sh", "  done", false, true},           {"sh", "done_x", false, false},
      {"yaml", "key:", true, false},           {"yaml", "  -", true, false},
      {"yaml", "a: b", false, false},          {"ruby", "def f", true, false},
      {"ruby", "items.each do |x|", true, false}, {"ruby", "  end", false, true},
      {"lua", "local function g(a)", true, false}, {"lua", "end", false, true},
      {"lua", "if x then", true, false},       {"html", "<div class=\"a\">", true, false},
      {"html", "  </div>", false, true},       {"html", "<p>a</p>", false, false},
      {"xml", "<x:a b='1'>", true, false},     {"xml", "</x:a>", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.line);
    const Language* l = LanguageNamed(c.language);
    ASSERT_NE(l, nullptr);
    // A null pattern counts as no match, and the && keeps it from being dereferenced. Python has
    // no decrease pattern, so its rows expect false there.
    EXPECT_EQ(l->IncreaseIndent && l->IncreaseIndent->Match(c.line), c.increase);
    EXPECT_EQ(l->DecreaseIndent && l->DecreaseIndent->Match(c.line), c.decrease);
  }
  // The loop above cannot tell a null pattern from one that does not match, so absence is checked
  // separately.
  EXPECT_EQ(LanguageNamed("go")->IncreaseIndent, nullptr);
  EXPECT_EQ(LanguageNamed("python")->DecreaseIndent, nullptr);
}

TEST(Languages, HTMLEmbedsTheSharedScriptAndStyleTokenizers) {
  const auto* html = dynamic_cast<const markupLexer*>(LanguageNamed("html")->Tokenizer.get());
  ASSERT_NE(html, nullptr);
  EXPECT_TRUE(html->html);
  // Comparing shared pointers compares addresses: HTML must hold the very same tokenizer object as
  // the JavaScript entry, not an equal copy.
  EXPECT_EQ(html->script, LanguageNamed("javascript")->Tokenizer);
  EXPECT_EQ(html->style, LanguageNamed("css")->Tokenizer);
  const auto* xml = dynamic_cast<const markupLexer*>(LanguageNamed("xml")->Tokenizer.get());
  // XML uses the same lexer class as HTML, with the html switch off and no script tokenizer.
  ASSERT_NE(xml, nullptr);
  EXPECT_FALSE(xml->html);
  EXPECT_EQ(xml->script, nullptr);
  // TypeScript has a lexer of its own.
  EXPECT_NE(LanguageNamed("ts")->Tokenizer, LanguageNamed("js")->Tokenizer);
}

TEST(RegexpDeathTest, InvalidPatternStopsTheProgram) {
  // EXPECT_DEATH runs the statement in a child process and matches its error output against a
  // regular expression, which is why the parenthesis is escaped in the expected message but not in
  // the pattern.
  EXPECT_DEATH(Regexp("(unclosed"), "editor: invalid pattern \\(unclosed");
}

}  // namespace
}  // namespace kivo::editor
