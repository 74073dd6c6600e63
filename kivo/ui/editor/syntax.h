// Tokens and the tokenizer contract shared by every highlighter of the package.
//
// A tokenizer turns one line (without its line break) and a 64-bit state that summarises all
// lines above it into the line's coloured runs and the state for the next line. Because the
// whole context of a line fits in one integer, a caller keeps one integer per line and can
// restart highlighting at any line.
//
// The contract every tokenizer keeps:
//  - tokens are appended in order to the caller's list (callers pass an empty list, possibly
//    emptied for reuse); each token ends after the previous one, except that the first token
//    of a line may be empty (ending at 0); consumers skip empty tokens;
//  - the last token ends at the length of the line, so the tokens cover the whole line; an
//    empty line yields no tokens (the Markdown lexer returns one empty token for it);
//  - adjacent tokens differ in kind: every run goes through appendToken's merge rule;
//  - boundaries fall between UTF-8 characters (an invalid byte is one character);
//  - tokenizing never fails and accepts any bytes; a non-zero state must come from the same
//    tokenizer (the built-in ones treat a state they could not have produced as 0).
// Tokenizers keep no state between calls, so one instance may serve several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::editor {

// What a run of a line is. The values index the token styles of a Theme.
enum TokenKind : uint8_t {
  TokenText = 0,
  TokenKeyword,
  TokenType,
  TokenFunction,
  TokenIdentifier,
  TokenProperty,
  TokenConstant,
  TokenNumber,
  TokenString,
  TokenEscape,
  TokenRegexp,
  TokenComment,
  TokenOperator,
  TokenPunctuation,
  TokenTag,
  TokenAttribute,
  TokenMeta,
  TokenHeading,
  TokenEmphasis,
  TokenStrong,
  TokenLink,
  TokenCode,
  TokenInserted,
  TokenDeleted,
  TokenError,
};
inline constexpr int kTokenKindCount = 25;

// One run of a line: it begins where the previous token ends (the first at 0) and ends at the
// byte offset End (exclusive, UTF-8).
struct Token {
  int64_t End = 0;
  TokenKind Kind = TokenText;

  friend bool operator==(const Token&, const Token&) = default;
};

// The merge rule through which every tokenizer appends a run ending at end: nothing changes
// when the last token already reaches end; a last token of the same kind is extended;
// otherwise a new token is appended.
inline void appendToken(std::vector<Token>& tokens, int64_t end, TokenKind kind) {
  if (!tokens.empty()) {
    Token& last = tokens.back();
    if (last.End >= end) return;
    if (last.Kind == kind) {
      last.End = end;
      return;
    }
  }
  tokens.push_back(Token{end, kind});
}

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // Appends the tokens of line to tokens and returns the state for the next line.
  virtual uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const = 0;
};

// A plain function used as a Tokenizer: Tokenize calls it and returns its result unchanged.
class TokenizerFunc final : public Tokenizer {
 public:
  using Func = std::function<uint64_t(std::string_view line, uint64_t state, std::vector<Token>& tokens)>;
  explicit TokenizerFunc(Func f) : f_(std::move(f)) {}
  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override {
    return f_(line, state, tokens);
  }

 private:
  Func f_;
};

// Incremental highlighting, declared so that a Language can carry a highlighter factory. No
// built-in language supplies one and nothing in the framework calls these.

// A read-only view of a document version; defined with the rope text it holds.
class Snapshot;

// One replaced range of a document, old and new byte offsets.
struct Change {
  int64_t OldStart = 0, OldEnd = 0, NewStart = 0, NewEnd = 0;
};

class Highlighter {
 public:
  virtual ~Highlighter() = default;
  virtual void Edit(const Snapshot& before, const Snapshot& after, const std::vector<Change>& changes) = 0;
  virtual bool Highlight(int64_t upTo, std::chrono::nanoseconds budget) = 0;
  virtual std::pair<std::vector<Token>, bool> Tokens(int64_t line, std::string_view text, std::vector<Token> tokens) = 0;
};

}  // namespace kivo::editor
