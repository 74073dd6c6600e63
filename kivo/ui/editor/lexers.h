// The hand-written tokenizers: JSON and TOML (a configurable lexer whose output is relabelled
// by what surrounds a key), CSS, diff, the markup lexer for HTML and XML, and the Markdown
// lexer. Each keeps the contract of syntax.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/syntax.h"

namespace kivo::editor {

// A copy of tokens (each spanning [previous End, End), the first from 0) in which the byte
// range [from, to) has kind and everything else keeps its kind, appended with the merge rule.
std::vector<Token> relabel(const std::vector<Token>& tokens, int64_t from, int64_t to, TokenKind kind);

// JSON: the configurable lexer, then every string followed by ":" becomes a property.
// Uses the configurable lexer's state unchanged.
class jsonLexer final : public Tokenizer {
 public:
  explicit jsonLexer(lexer l) : lex(std::move(l)) {}
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;
  lexer lex;
};

// TOML: the configurable lexer, then "[table]" headers become types and the text before the
// first "=" a property. Lines that start inside a multiline string are left as lexed.
class tomlLexer final : public Tokenizer {
 public:
  explicit tomlLexer(lexer l) : lex(std::move(l)) {}
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;
  lexer lex;
};

// CSS, which changes meaning between selectors and declarations. Line state: bits 0-3 hold 1
// while a "/*" comment is open, bits 8-15 the number of unclosed "{" (at most 255).
class cssLexer final : public Tokenizer {
 public:
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;
};

// Whether text contains "{" and its first "{" comes before the first ";" (or there is none):
// a ":" followed by such text belongs to a selector, not a declaration.
bool cssSelectorAhead(std::string_view text);

// cssSelectorAhead of the rest of one line, asked from positions that never go back: the first
// "{" and ";" found are kept until the position passes them, so that a line of many names and
// colons with neither after them is read once, not once per name.
class selectorAhead {
 public:
  explicit selectorAhead(std::string_view line) : line_(line) {}
  // cssSelectorAhead(line.substr(from)).
  bool at(size_t from);

 private:
  struct found {
    bool known = false;
    size_t at = 0;
  };
  size_t next(found& f, char c, size_t from);
  std::string_view line_;
  found brace_, semi_;
};

// A diff, line by line from its first characters. Ignores the state and returns 0.
uint64_t tokenizeDiff(std::string_view line, uint64_t state, std::vector<Token>& tokens);

// HTML and XML. In HTML mode the content of script and style elements goes to the embedded
// tokenizers, whose state travels in the upper bits of this one.
// Line state: bits 0-3 the mode (0 text, 1 tag, 2 comment, 3 and 4 double- and single-quoted
// attribute value, 5 CDATA, 6 script content, 7 style content), bits 4-5 the raw-text element
// whose start tag is open (1 script, 2 style), bits 16-63 the embedded state (its bits above 47
// are lost).
class markupLexer final : public Tokenizer {
 public:
  markupLexer(bool html, std::shared_ptr<const Tokenizer> script, std::shared_ptr<const Tokenizer> style)
      : html(html), script(std::move(script)), style(std::move(style)) {}
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;

  bool html;
  std::shared_ptr<const Tokenizer> script;
  std::shared_ptr<const Tokenizer> style;
};

// The first position at which the next needle.size() bytes of text equal needle under simple
// case folding, or -1.
int64_t indexFold(std::string_view text, std::string_view needle);

// Markdown source: block markers, inline spans and HTML comments; fenced code blocks of a
// known language are highlighted with that language's tokenizer.
// Line state: bits 0-39 the embedded tokenizer's state, bit 40 inside a fenced block, bit 41
// the fence is of "~", bits 42-45 the opening fence length (15 when longer), bits 46-53 the
// block's language as its position in the language table plus one, bit 54 inside an HTML
// comment. 0 outside fenced blocks and comments.
class markdownLexer final : public Tokenizer {
 public:
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;
};

}  // namespace kivo::editor
