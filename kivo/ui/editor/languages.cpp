// The language table. Contents:
//   Regexp (RE2 behind a small wrapper)
//   lexer configurations, one per language
//   the table itself, in its fixed order
//   lookup by name, alias and extension
#include "kivo/ui/editor/languages.h"

#include <re2/re2.h>

#include <array>

#include "base/error.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/ui/editor/language_words.h"
#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/lexers.h"

namespace kivo::editor {

// ---- Regexp ----

struct Regexp::impl {
  // RE2::Quiet keeps RE2 from logging a bad pattern itself; the Regexp constructor checks ok() and
  // reports the error instead.
  explicit impl(std::string_view pattern) : re(pattern, RE2::Quiet) {}
  RE2 re;
};

// Compiles the pattern once, so that Match can reuse it. A pattern RE2 rejects ends in base::Fatal
// with the source and RE2's reason. The language table builds its patterns on first use, so a bad
// one shows up then, not when a line is matched.
Regexp::Regexp(std::string_view pattern) : source_(pattern), impl_(std::make_unique<impl>(pattern)) {
  if (!impl_->re.ok()) base::Fatal("editor: invalid pattern " + source_ + ": " + impl_->re.error());
}

// Defaulted here, where impl is a complete type, so code that sees only the header never has to
// destroy one.
Regexp::~Regexp() = default;

// Searches anywhere in the line, so a pattern tied to the start or end must carry its own ^ or $.
bool Regexp::Match(std::string_view line) const { return RE2::PartialMatch(line, impl_->re); }

namespace {

// ---- lexer configurations ----

constexpr const char* kCOperators = "+-*/%=&|^!<>~?:@#";
constexpr const char* DQ = "\"";
constexpr const char* SQ = "'";
constexpr const char* BQ = "`";

// A string definition, written as open … close followed by its options.
struct str {
  lexString s;
  str(std::string open, std::string close) {
    s.open = std::move(open);
    s.close = std::move(close);
  }
  // Each option method returns the builder itself, so a definition reads as one chain, as in
  // str(BQ, BQ).esc().ml(). The reference is good only while the temporary lives; the conversion
  // to lexString below copies the result out in time.
  str& esc() {
    s.escape = '\\';
    return *this;
  }
  str& ml() {
    s.multiline = true;
    return *this;
  }
  str& interp(std::string open, std::string close) {
    s.interpOpen = std::move(open);
    s.interpClose = std::move(close);
    return *this;
  }
  str& dollar() {
    s.dollar = true;
    return *this;
  }
  str& prefix(std::string p) {
    s.prefix = std::move(p);
    return *this;
  }
  str& kind(TokenKind k) {
    s.kind = k;
    return *this;
  }
  // Lets a braced list of builders be assigned straight to a lexer's strings, and push_back take
  // one. It returns a copy, which outlasts the temporary builder.
  operator lexString() const { return s; }  // NOLINT: implicit by design
};

// The first operand is made a std::string so that + joins text; two plain char pointers can't be
// added. triple(SQ) gives '''.
std::string triple(const char* q) { return std::string(q) + q + q; }

// Assigns both lists rather than appending, so markers set earlier are lost. Languages whose block
// comments nest also set nestComments themselves.
void cComments(lexer& l) {
  l.lineComments = {"//"};
  l.blockComments = {{"/*", "*/"}};
}

// Last step of the builders that return a shared lexer. The language must be spelled as in the
// table's name column, since an unknown one gets an empty word table without an error. prepare()
// runs after all other fields are set, so it sees the complete configuration; set nothing after
// this call.
std::shared_ptr<lexer> finish(std::shared_ptr<lexer> l, std::string_view language) {
  l->wordTable = languageWords(language);
  l->prepare();
  return l;
}

// Back-quoted Go strings are raw: they may span lines and a backslash in them is plain text, hence
// no esc().
std::shared_ptr<lexer> goLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->calls = true;
  l->operators = kCOperators;
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc(), str(BQ, BQ).ml()};
  return finish(l, "Go");
}

// Shared by JavaScript and TypeScript, which differ here only in the word table picked by name.
// Template strings are the only ones that span lines and interpolate.
std::shared_ptr<lexer> scriptLexer(std::string_view language) {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->capitalTypes = true;
  l->calls = true;
  l->regexps = true;
  l->decorator = '@';
  l->identChars = "$";
  l->operators = kCOperators;
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc(), str(BQ, BQ).esc().ml().interp("${", "}")};
  return finish(l, language);
}

// Returns the lexer by value because jsonLexer is constructed from one. finish() works on a shared
// pointer, so the word table and prepare() are handled here, in the same order. Comments and
// single quotes are accepted because the JSON row also covers .jsonc and .json5.
lexer jsonBase() {
  lexer l;
  cComments(l);
  l.operators = ":";
  l.strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  l.wordTable = languageWords("JSON");
  l.prepare();
  return l;
}

// Builds the string list by combining prefixes with delimiters: no prefix plus 16 prefixes, times
// four delimiters, gives 68 definitions.
std::shared_ptr<lexer> pythonLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->capitalTypes = true;
  l->calls = true;
  l->decorator = '@';
  l->operators = kCOperators;
  // The four delimiters plain, then with each prefix: raw prefixes have no escape character,
  // formatted ones interpolate "{" … "}".
  auto four = [&](const std::string& prefix) {
    // The two tests are independent. "fr" is both raw and formatted, so it interpolates without an
    // escape character; "b" is neither and is treated like a plain string.
    bool raw = prefix.find_first_of("rR") != std::string::npos;
    bool formatted = prefix.find_first_of("fF") != std::string::npos;
    // The flag beside each delimiter says whether the string may span lines, which holds for the
    // triple quotes only. They are listed ahead of the single quotes they begin with.
    const std::array<std::pair<std::string, bool>, 4> delims = {
        std::pair{triple(DQ), true}, std::pair{triple(SQ), true}, std::pair{std::string(DQ), false},
        std::pair{std::string(SQ), false}};
    for (const auto& [q, multiline] : delims) {
      str s(q, q);
      s.prefix(prefix);
      if (!raw) s.esc();
      if (multiline) s.ml();
      if (formatted) s.interp("{", "}");
      l->strings.push_back(s);
    }
  };
  four("");
  for (const char* p : {"r", "R", "b", "B", "u", "U", "f", "F", "rb", "br", "Rb", "bR", "fr", "rf", "Fr", "rF"}) four(p);
  return finish(l, "Python");
}

// Rust block comments nest, and '#' introduces its attributes, so it takes the decorator role that
// '@' has elsewhere.
std::shared_ptr<lexer> rustLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->nestComments = true;
  l->capitalTypes = true;
  l->calls = true;
  l->decorator = '#';
  l->operators = kCOperators;
  // The raw form r#"…"# is the prefix r with the opener #" and the closer "#. In r#"say "hi" now"#
  // the inner quotes don't end the string, because no # follows them. Neither raw form has an
  // escape character.
  l->strings = {str(DQ, DQ).esc().ml(), str(DQ, DQ).prefix("b").esc().ml(), str("#\"", "\"#").prefix("r").ml(),
                str(DQ, DQ).prefix("r").ml(), str(SQ, SQ).esc()};
  return finish(l, "Rust");
}

// One builder for both languages. C++ adds capitalTypes and the raw string R"(…)", which spans
// lines and has no escapes; the flag also picks the word table.
std::shared_ptr<lexer> cLexer(bool cpp) {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->capitalTypes = cpp;
  l->calls = true;
  l->directives = true;
  l->operators = kCOperators;
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  if (cpp) l->strings.push_back(str("R\"(", ")\"").ml());
  return finish(l, cpp ? "C++" : "C");
}

std::shared_ptr<lexer> javaLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->capitalTypes = true;
  l->calls = true;
  l->decorator = '@';
  l->operators = kCOperators;
  l->strings = {str(triple(DQ), triple(DQ)).esc().ml(), str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  return finish(l, "Java");
}

// Triple-quoted Kotlin strings are raw, so they take no escape character, yet they interpolate
// just as the ordinary ones do.
std::shared_ptr<lexer> kotlinLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->nestComments = true;
  l->capitalTypes = true;
  l->calls = true;
  l->decorator = '@';
  l->operators = kCOperators;
  l->strings = {str(triple(DQ), triple(DQ)).ml().interp("${", "}").dollar(), str(DQ, DQ).esc().interp("${", "}").dollar(),
                str(SQ, SQ).esc()};
  return finish(l, "Kotlin");
}

// Swift has no single-quoted strings, so none is defined here, and the Swift row in the table
// auto-closes only the double quote.
std::shared_ptr<lexer> swiftLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->nestComments = true;
  l->capitalTypes = true;
  l->calls = true;
  l->directives = true;
  l->decorator = '@';
  l->operators = kCOperators;
  l->strings = {str(triple(DQ), triple(DQ)).esc().ml(), str(DQ, DQ).esc()};
  return finish(l, "Swift");
}

// Verbatim strings open with @" and have no escape character: @"C:\" ends at its second quote,
// where an ordinary string would read \" as an escaped quote and go on.
std::shared_ptr<lexer> csharpLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->capitalTypes = true;
  l->calls = true;
  l->directives = true;
  l->operators = kCOperators;
  l->strings = {str("@\"", DQ).ml(), str("$\"", DQ).esc().interp("{", "}"), str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  return finish(l, "C#");
}

// A backslash is literal inside single quotes in a shell, so that form has no esc() and 'a\' is
// complete. Only the double-quoted form sets dollar().
std::shared_ptr<lexer> shellLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->variables = true;
  l->identChars = "-";
  l->operators = "|&;<>=!*?";
  l->strings = {str(DQ, DQ).esc().ml().dollar(), str(SQ, SQ).ml(), str(BQ, BQ).esc()};
  return finish(l, "Shell");
}

std::shared_ptr<lexer> yamlLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->keys = true;
  l->identChars = "-./";
  l->operators = "|>-*&!?:";
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ)};
  return finish(l, "YAML");
}

// Returned by value for tomlLexer, so it sets its word table and calls prepare() itself, as
// jsonBase does. The row also covers .ini and .conf files, which is why ";" starts a comment
// beside "#". Single-quoted TOML strings are literal and take no escapes.
lexer tomlBase() {
  lexer l;
  l.lineComments = {"#", ";"};
  l.identChars = "-.";
  l.operators = "=";
  l.strings = {str(triple(DQ), triple(DQ)).esc().ml(), str(triple(SQ), triple(SQ)).ml(), str(DQ, DQ).esc(), str(SQ, SQ)};
  l.wordTable = languageWords("TOML");
  l.prepare();
  return l;
}

// SQL keywords ignore case, hence foldCase. Only single quotes hold string text; double quotes and
// back quotes enclose names, so those are given the identifier kind.
std::shared_ptr<lexer> sqlLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"--"};
  l->blockComments = {{"/*", "*/"}};
  l->foldCase = true;
  l->calls = true;
  l->operators = "+-*/%=<>!|";
  l->strings = {str(SQ, SQ).ml(), str(DQ, DQ).kind(TokenIdentifier), str(BQ, BQ).kind(TokenIdentifier)};
  return finish(l, "SQL");
}

// Ruby method names may end in ? or !, as in empty? and save!, so both count as identifier
// characters.
std::shared_ptr<lexer> rubyLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->capitalTypes = true;
  l->calls = true;
  l->identChars = "?!";
  l->operators = kCOperators;
  l->strings = {str(DQ, DQ).esc().ml().interp("#{", "}"), str(SQ, SQ).esc().ml()};
  return finish(l, "Ruby");
}

// The block comment opener --[[ begins with the line comment marker --, so only the brackets that
// follow tell the two apart. The same brackets without the dashes open a long string, which has no
// escapes.
std::shared_ptr<lexer> luaLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"--"};
  l->blockComments = {{"--[[", "]]"}};
  l->calls = true;
  l->operators = "+-*/%^#=<>~.:";
  l->strings = {str("[[", "]]").ml(), str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  return finish(l, "Lua");
}

std::shared_ptr<lexer> phpLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"//", "#"};
  l->blockComments = {{"/*", "*/"}};
  l->capitalTypes = true;
  l->calls = true;
  l->variables = true;
  l->operators = kCOperators;
  l->strings = {str(DQ, DQ).esc().ml().dollar(), str(SQ, SQ).esc().ml()};
  return finish(l, "PHP");
}

std::shared_ptr<lexer> dockerfileLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->variables = true;
  l->identChars = "-";
  l->operators = "=&|;<>";
  l->strings = {str(DQ, DQ).esc().dollar(), str(SQ, SQ)};
  return finish(l, "Dockerfile");
}

std::shared_ptr<lexer> makefileLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"#"};
  l->keys = true;
  l->variables = true;
  l->identChars = "-./";
  l->operators = "=:?+!@";
  l->strings = {str(DQ, DQ).esc().dollar(), str(SQ, SQ)};
  return finish(l, "Makefile");
}

std::shared_ptr<lexer> protobufLexer() {
  auto l = std::make_shared<lexer>();
  cComments(*l);
  l->capitalTypes = true;
  l->operators = "=<>";
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc()};
  return finish(l, "Protobuf");
}

// Zig has no block comments, so this doesn't use cComments, and its table row has none either. The
// NUL closer is built with a count and a character because the literal "\0" would convert to an
// empty string.
std::shared_ptr<lexer> zigLexer() {
  auto l = std::make_shared<lexer>();
  l->lineComments = {"//"};
  l->capitalTypes = true;
  l->calls = true;
  l->decorator = '@';
  l->operators = kCOperators;
  // A "\\" line string runs to the end of its line: its closer, a NUL byte, never comes.
  l->strings = {str(DQ, DQ).esc(), str(SQ, SQ).esc(), str("\\\\", std::string(1, '\0'))};
  return finish(l, "Zig");
}

// ---- the table ----

struct spec {
  // Compared by spelling in makeLanguages, and in lower case with the targets of kAliases, so a
  // rename has to be carried to both.
  const char* name;
  // Each entry starts with a dot: lookupTable drops the first character without looking at it.
  std::vector<std::string> extensions;
  std::vector<std::string> filenames;
  // Empty, not null, for a language without line comments, since it is assigned to the Language as
  // text.
  const char* lineComment;
  std::pair<std::string, std::string> blockComment;
  // Each character becomes its own pair. Use "" for none; the loop in makeLanguages reads through
  // the pointer without a null check.
  const char* quotes;  // auto-closed quote characters after the brackets
  const char* wordChars;
  int tabSize;
  bool hardTabs;
  const char* increase;  // indentation patterns; nullptr for none
  const char* decrease;
  // Shared ownership lets the JavaScript and CSS rows use the very lexers that the HTML lexer was
  // given.
  std::shared_ptr<const Tokenizer> tokenizer;
};

BracketPair pair(const char* open, const char* close) { return BracketPair{open, close, {}}; }

// Builds the lexers, lists one spec per language, then turns each spec into a Language in the same
// order. Rules that depend on the language, such as which brackets it has, are applied in that
// last loop.
std::vector<Language> makeLanguages() {
  const std::vector<BracketPair> brackets = {pair("(", ")"), pair("[", "]"), pair("{", "}")};
  const std::pair<std::string, std::string> cBlock{"/*", "*/"};
  const std::pair<std::string, std::string> markupBlock{"<!--", "-->"};
  const std::pair<std::string, std::string> noBlock{};

  // Matches a block keyword whose line ends in a colon, with or without a comment, as in "if x:  #
  // note", or any line ending in an open bracket, as in "x = f(".
  const char* python = R"(^\s*(class|def|elif|else|except|finally|for|if|try|while|with|async|match|case)\b.*:\s*(#.*)?$|[\[({]\s*$)";
  const char* shellUp = R"((\bthen|\bdo|\{|\(|\belse)\s*$)";
  const char* shellDown = R"(^\s*(fi|done|esac|else|elif|\}|\))\b)";
  // Matches a key with nothing after its colon but a comment, or a lone dash. "key:" matches and
  // "key: value" doesn't.
  const char* yaml = R"(:\s*(#.*)?$|^\s*-\s*$)";
  // Keywords count only at the start of the line, so "return x if y" doesn't match. A block opener
  // counts at the end, with or without parameters: "items.each do |x|" matches.
  const char* rubyUp = R"(^\s*(class|module|def|if|unless|else|elsif|while|until|for|begin|rescue|ensure|case|when)\b|\bdo(\s*\|.*\|)?\s*$|[\[({]\s*$)";
  // "else", "elsif", "rescue", "ensure" and "when" are in both Ruby patterns, as each closes one
  // body and opens the next.
  const char* rubyDown = R"(^\s*(end|else|elsif|rescue|ensure|when)\b)";
  // The first alternative also finds an anonymous function at the end of a line, as in
  // "run(function(x)"; the second finds named ones, local or not.
  const char* luaUp = R"(\b(then|do|else|function\b.*\))\s*$|^\s*(local\s+)?function\b|[\[({]\s*$)";
  const char* luaDown = R"(^\s*(end|else|elseif|until|\}|\)))";
  // Matches an opening tag with no further "<" after it. "<div class="a">" matches, while
  // "<b>x</b>" doesn't, because the closing tag follows on the same line.
  const char* htmlUp = R"(<(\w[\w-]*)(\s[^>]*)?>[^<]*$|[\[({]\s*$)";
  // Allows a colon in the tag name for namespace prefixes, as in "<xs:element>", and leaves out
  // the bracket alternative of the HTML pattern.
  const char* xmlUp = R"(<(\w[\w:-]*)(\s[^>]*)?>[^<]*$)";
  const char* closingTag = R"(^\s*</)";

  // Made before the rows because the HTML lexer needs both for embedded script and style.
  auto js = scriptLexer("JavaScript");
  auto css = std::make_shared<cssLexer>();
  auto html = std::make_shared<markupLexer>(true, js, css);
  auto xml = std::make_shared<markupLexer>(false, nullptr, nullptr);

  // Rows are filled by position, so values must follow the field order of spec. Row order is also
  // the order of Languages(), and an extension lookup takes the first row that has it.
  const std::vector<spec> specs = {
      {"Go", {".go"}, {}, "//", cBlock, "\"'`", "", 4, true, nullptr, nullptr, goLexer()},
      {"JavaScript", {".js", ".mjs", ".cjs", ".jsx"}, {}, "//", cBlock, "\"'`", "$", 2, false, nullptr, nullptr, js},
      {"TypeScript", {".ts", ".mts", ".cts", ".tsx"}, {}, "//", cBlock, "\"'`", "$", 2, false, nullptr, nullptr,
       scriptLexer("TypeScript")},
      {"JSON", {".json", ".jsonc", ".json5", ".webmanifest"}, {".babelrc", ".eslintrc", "tsconfig.json"}, "//", cBlock,
       "\"", "", 2, false, nullptr, nullptr, std::make_shared<jsonLexer>(jsonBase())},
      {"Python", {".py", ".pyi", ".pyw"}, {"SConstruct", "SConscript"}, "#", noBlock, "\"'", "", 4, false, python,
       nullptr, pythonLexer()},
      {"Rust", {".rs"}, {}, "//", cBlock, "\"", "", 4, false, nullptr, nullptr, rustLexer()},
      {"C", {".c", ".h"}, {}, "//", cBlock, "\"'", "", 4, false, nullptr, nullptr, cLexer(false)},
      {"C++", {".cpp", ".cc", ".cxx", ".hpp", ".hh", ".hxx", ".ino", ".mm", ".m"}, {}, "//", cBlock, "\"'", "", 4, false,
       nullptr, nullptr, cLexer(true)},
      {"Java", {".java"}, {}, "//", cBlock, "\"'", "", 4, false, nullptr, nullptr, javaLexer()},
      {"Kotlin", {".kt", ".kts"}, {}, "//", cBlock, "\"'", "", 4, false, nullptr, nullptr, kotlinLexer()},
      {"Swift", {".swift"}, {}, "//", cBlock, "\"", "", 4, false, nullptr, nullptr, swiftLexer()},
      {"C#", {".cs", ".csx"}, {}, "//", cBlock, "\"'", "", 4, false, nullptr, nullptr, csharpLexer()},
      {"Shell", {".sh", ".bash", ".zsh", ".fish", ".ksh", ".command"},
       {".bashrc", ".zshrc", ".profile", ".bash_profile", "PKGBUILD", ".envrc"}, "#", noBlock, "\"'`", "", 2, false,
       shellUp, shellDown, shellLexer()},
      {"YAML", {".yaml", ".yml"}, {".clang-format"}, "#", noBlock, "\"'", "", 2, false, yaml, nullptr, yamlLexer()},
      {"TOML", {".toml", ".ini", ".cfg", ".conf", ".properties", ".editorconfig"}, {"Cargo.lock", ".gitconfig", ".npmrc"},
       "#", noBlock, "\"'", "", 2, false, nullptr, nullptr, std::make_shared<tomlLexer>(tomlBase())},
      {"SQL", {".sql"}, {}, "--", cBlock, "\"'", "", 2, false, nullptr, nullptr, sqlLexer()},
      {"Ruby", {".rb", ".rake", ".gemspec"}, {"Gemfile", "Rakefile", "Podfile", "Fastfile"}, "#", noBlock, "\"'", "", 2,
       false, rubyUp, rubyDown, rubyLexer()},
      {"Lua", {".lua"}, {}, "--", {"--[[", "]]"}, "\"'", "", 2, false, luaUp, luaDown, luaLexer()},
      {"PHP", {".php"}, {}, "//", cBlock, "\"'", "", 4, false, nullptr, nullptr, phpLexer()},
      {"CSS", {".css", ".scss", ".less", ".sass", ".pcss"}, {}, "", cBlock, "\"'", "-", 2, false, nullptr, nullptr, css},
      {"HTML", {".html", ".htm", ".xhtml", ".vue", ".svelte"}, {}, "", markupBlock, "\"'", "-", 2, false, htmlUp,
       closingTag, html},
      {"XML", {".xml", ".svg", ".plist", ".xsd", ".xsl", ".rss", ".atom", ".csproj", ".storyboard", ".xib"}, {}, "",
       markupBlock, "\"'", "-:", 2, false, xmlUp, closingTag, xml},
      {"Markdown", {".md", ".markdown", ".mdx", ".mkd"}, {"README", "CHANGELOG"}, "", markupBlock, "`", "", 2, false,
       nullptr, nullptr, std::make_shared<markdownLexer>()},
      {"Diff", {".diff", ".patch", ".rej"}, {}, "", noBlock, "", "", 4, false, nullptr, nullptr,
       std::make_shared<TokenizerFunc>(tokenizeDiff)},
      {"Dockerfile", {".dockerfile"}, {"Dockerfile", "Containerfile"}, "#", noBlock, "\"'", "", 4, false, nullptr, nullptr,
       dockerfileLexer()},
      {"Makefile", {".mk", ".mak"}, {"Makefile", "makefile", "GNUmakefile"}, "#", noBlock, "\"'", "", 4, true, nullptr,
       nullptr, makefileLexer()},
      {"Protobuf", {".proto"}, {}, "//", cBlock, "\"", "", 2, false, nullptr, nullptr, protobufLexer()},
      {"Zig", {".zig", ".zon"}, {}, "//", noBlock, "\"'", "", 4, false, nullptr, nullptr, zigLexer()},
  };

  std::vector<Language> table;
  table.reserve(specs.size());
  for (const spec& s : specs) {
    Language l;
    l.Name = s.name;
    l.Extensions = s.extensions;
    l.Filenames = s.filenames;
    l.LineComment = s.lineComment;
    l.BlockComment = s.blockComment;
    // A string_view makes the comparisons below test the text; comparing the char pointers would
    // test addresses.
    std::string_view name = s.name;
    // Angle brackets are matched as pairs in HTML and XML but never auto-closed, since AutoClose
    // below starts from the three plain brackets. Diff gets neither list.
    if (name == "HTML") {
      l.Brackets = {pair("<", ">")};
      l.Brackets.insert(l.Brackets.end(), brackets.begin(), brackets.end());
    } else if (name == "XML") {
      l.Brackets = {pair("<", ">")};
    } else if (name != "Diff") {
      l.Brackets = brackets;
    }
    if (name != "Diff") {
      l.AutoClose = brackets;
      // Opener and closer are the same character, and the pair carries the string and comment
      // token kinds, which the plain brackets leave empty. Go, with three quote characters, ends
      // up with six auto-close pairs.
      for (const char* q = s.quotes; *q != 0; ++q) {
        std::string c(1, *q);
        l.AutoClose.push_back(BracketPair{c, c, {TokenString, TokenComment}});
      }
    }
    // A null pattern leaves the Language's member at its default, so no Regexp is built from a
    // null pointer.
    if (s.increase != nullptr) l.IncreaseIndent = std::make_shared<const Regexp>(s.increase);
    if (s.decrease != nullptr) l.DecreaseIndent = std::make_shared<const Regexp>(s.decrease);
    l.WordChars = s.wordChars;
    l.TabSize = s.tabSize;
    l.HardTabs = s.hardTabs;
    l.Tokenizer = s.tokenizer;
    table.push_back(std::move(l));
  }
  // Adding or removing a row means changing kLanguageCount too; otherwise the first call to
  // Languages() ends here.
  if (table.size() != kLanguageCount) base::Fatal("editor: the language table has the wrong size");
  return table;
}

struct aliasEntry {
  std::string_view alias, name;
};

// Both columns are in lower case, because LanguageNamed lowers its input first. An alias is
// resolved only once, so its target must be a final language name and not another alias.
constexpr aliasEntry kAliases[] = {
    {"ts", "typescript"},    {"js", "javascript"},    {"mjs", "javascript"},  {"cjs", "javascript"},
    {"node", "javascript"},  {"py", "python"},        {"python3", "python"},  {"rb", "ruby"},
    {"rs", "rust"},          {"kt", "kotlin"},        {"md", "markdown"},     {"mk", "makefile"},
    {"make", "makefile"},    {"cc", "c++"},           {"cpp", "c++"},         {"cxx", "c++"},
    {"objc", "c++"},         {"objectivec", "c++"},   {"objective-c", "c++"}, {"cs", "c#"},
    {"csharp", "c#"},        {"sh", "shell"},         {"zsh", "shell"},       {"bash", "shell"},
    {"fish", "shell"},       {"console", "shell"},    {"shellscript", "shell"}, {"svg", "xml"},
    {"plist", "xml"},        {"yml", "yaml"},         {"ini", "toml"},        {"cfg", "toml"},
    {"conf", "toml"},        {"scss", "css"},         {"less", "css"},        {"mysql", "sql"},
    {"plsql", "sql"},        {"sqlite", "sql"},       {"postgres", "sql"},    {"postgresql", "sql"},
    {"proto", "protobuf"},   {"json5", "json"},       {"jsonc", "json"},      {"patch", "diff"},
    {"udiff", "diff"},       {"golang", "go"},        {"docker", "dockerfile"},
};

// The name with Unicode white space removed from both ends.
std::string_view trimSpace(std::string_view s) {
  // Steps by whole code points, since white space such as U+00A0 takes more than one byte in
  // UTF-8. Only the view shrinks; the caller's text is neither copied nor changed.
  while (!s.empty()) {
    base::utf8::Decoded d = base::utf8::DecodeRune(s);
    if (!base::unicode::IsSpace(d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  while (!s.empty()) {
    base::utf8::Decoded d = base::utf8::DecodeLastRune(s);
    if (!base::unicode::IsSpace(d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.size));
  }
  return s;
}

struct lookupEntry {
  std::string name;                     // lower case
  std::vector<std::string> extensions;  // without the dot
};

// Built once from Languages() and kept in the same order, so that index i here and index i there
// are the same language. LanguageNamed depends on this.
const std::vector<lookupEntry>& lookupTable() {
  static const std::vector<lookupEntry> table = [] {
    std::vector<lookupEntry> t;
    for (const Language& l : Languages()) {
      lookupEntry e{base::unicode::ToLower(l.Name), {}};
      // Drops the leading dot, so ".tsx" is found as "tsx".
      for (const std::string& ext : l.Extensions) e.extensions.push_back(ext.substr(1));
      t.push_back(std::move(e));
    }
    return t;
  }();
  return table;
}

}  // namespace

// Built on the first call, and only once even with concurrent callers. The table is const and
// lives as long as the program, so pointers to its entries, such as those LanguageNamed returns,
// stay valid.
const std::vector<Language>& Languages() {
  static const std::vector<Language> table = makeLanguages();
  return table;
}

// Expects lower case and compares exactly: "py" gives "python", while "go" has no entry and comes
// back as it is. In that case the result views the caller's own text and must not outlive it.
std::string_view languageAlias(std::string_view name) {
  for (const aliasEntry& a : kAliases) {
    if (a.alias == name) return a.name;
  }
  return name;
}

// Trims, lowers, resolves the alias, then searches names and extensions. " YML " becomes "yml",
// then "yaml", and finds YAML; "tsx" has no alias and is found among TypeScript's extensions. A
// blank or unknown name gives nullptr, and so does ".go", since the stored extensions have no dot.
// File names such as "Gemfile" aren't consulted.
const Language* LanguageNamed(std::string_view name) {
  std::string lower = base::unicode::ToLower(trimSpace(name));
  if (lower.empty()) return nullptr;
  // May be a view into lower, which therefore has to stay alive and unchanged through the loop.
  std::string_view want = languageAlias(lower);
  const std::vector<lookupEntry>& lookup = lookupTable();
  // Each row is tested by name and then by extension before the next, so the earliest row wins:
  // "h" gives C.
  for (size_t i = 0; i < lookup.size(); ++i) {
    if (lookup[i].name == want) return &Languages()[i];
    for (const std::string& ext : lookup[i].extensions) {
      if (ext == want) return &Languages()[i];
    }
  }
  return nullptr;
}

}  // namespace kivo::editor
