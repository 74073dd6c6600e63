// The configurable line lexer: one table-driven tokenizer behind most languages. A language
// differs only in its configuration (comment markers, string definitions, word table, extra
// identifier characters and a few switches); the lexer walks a line left to right and packs
// its position in block comments, strings and string interpolations into the line state.
//
// Line state: bits 0-7 the mode (0 code, 1-31 inside block comment n, 32+i inside string
// definition i), bits 8-15 the nesting depth of a nestable comment, bits 16-39 up to three
// open interpolations of 8 bits each (innermost lowest). The state stays below 2^40, which
// lets the Markdown lexer carry it for an embedded language.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/editor/syntax.h"

namespace kivo::editor {

// A map from a word to the kind it is drawn with: an open-addressing table, one probe per
// identifier in the common case.
class WordTable {
 public:
  void set(std::string_view word, TokenKind kind);
  // The kind of word, or nullptr when it is not in the table.
  const TokenKind* find(std::string_view word) const;
  size_t size() const { return count_; }
  size_t maxLength() const { return maxLen_; }

 private:
  struct Entry {
    uint64_t hash = 0;
    std::string word;
    TokenKind kind = TokenText;
    bool used = false;
  };
  void grow();
  std::vector<Entry> slots_;
  size_t count_ = 0;
  size_t maxLen_ = 0;
  uint64_t lengths_ = 0;  // bit n set when a word of n bytes (n < 64) is in the table
};

// One item of a word list: a kind that applies to the words after it, or a string of words
// separated by white space.
struct WordItem {
  WordItem(TokenKind k) : isKind(true), kind(k) {}         // NOLINT: implicit by design
  WordItem(const char* w) : isKind(false), words(w) {}     // NOLINT: implicit by design
  bool isKind;
  TokenKind kind = TokenText;
  std::string_view words;
};

// Builds a word table: every word maps to the most recent kind before it (TokenText when none
// came yet); a later entry for the same word replaces an earlier one.
WordTable words(std::initializer_list<WordItem> items);

// One string definition of a lexer.
struct lexString {
  std::string open;
  std::string close;
  char escape = 0;           // escape character, 0 for none
  bool multiline = false;    // the string may continue on the next line
  std::string interpOpen;    // opener of an embedded expression, empty for none
  std::string interpClose;   // its closer
  std::string prefix;        // identifier that must stand directly before open
  bool dollar = false;       // "$name" and "${...}" inside the string are variables
  TokenKind kind = TokenString;
};

class lexer final : public Tokenizer {
 public:
  // Configuration. Set the fields, then call prepare() once; afterwards the lexer is
  // read-only and Tokenize may run on any number of threads.
  std::vector<std::string> lineComments;
  std::vector<std::pair<std::string, std::string>> blockComments;  // at most 31
  bool nestComments = false;
  std::vector<lexString> strings;
  WordTable wordTable;
  bool foldCase = false;
  std::string identChars;
  bool capitalTypes = false;
  bool calls = false;
  bool keys = false;
  char decorator = 0;
  bool directives = false;
  bool regexps = false;
  bool variables = false;
  std::string operators;

  // Builds the lookup tables that Tokenize reads; stops the program on a configuration that
  // could not work (empty delimiters, more than 31 block comments or interpolating strings).
  void prepare();

  uint64_t Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const override;

 private:
  struct lexOut;
  bool validState(uint64_t state) const;
  size_t codeStep(lexOut& o, size_t p) const;
  size_t stringStep(lexOut& o, size_t p) const;
  size_t commentStep(lexOut& o, size_t p) const;
  // Tries the string definitions with this prefix at pos; returns the position after the
  // opener, or 0 when none matched (an opener is never empty).
  size_t stringStart(lexOut& o, size_t pos, std::string_view prefix) const;
  bool startsComment(std::string_view line, size_t pos) const;
  bool identStartAt(std::string_view line, size_t pos) const;
  // Position after the identifier characters from pos on (whole code points).
  size_t identEnd(std::string_view line, size_t pos) const;

  bool prepared_ = false;
  bool prefixes_ = false;                  // some string definition has a prefix
  std::array<bool, 256> isOperator_{};
  std::array<bool, 256> identStartASCII_{};
  std::array<bool, 256> identPartASCII_{};
  std::array<bool, 256> codeSpecial_{};    // first bytes of comment and unprefixed string openers
  std::vector<size_t> plainStrings_;       // indices of definitions without a prefix
  std::vector<size_t> interpStrings_;      // interpolating definitions; a level stores index + 1
  std::vector<int> interpNumber_;          // per definition: its number in interpStrings_ + 1, or 0
  std::vector<std::array<bool, 256>> stringSpecial_;  // per definition: bytes the string step stops at
};

// For "$" at pos: after "${...}" (the end of the line when "}" is missing), after one special
// character of "@*#?$!-" or a digit, or after the run of ASCII letters, digits and "_".
size_t dollarEnd(std::string_view line, size_t pos);

// For a "/" that may begin a regular expression, whose body begins at `from`: the position of
// the "/" that closes it (outside escapes and "[...]" classes), or npos. failedFrom keeps, for
// one line, the lowest body start from which the search found no closer (npos at first); a
// search from a later "/" then needs to read only up to the next "/", "[" or "]", where it
// would read on as that search did, so that a line of slashes that never close is read once.
size_t regexClose(std::string_view line, size_t from, size_t* failedFrom);

// Whether an identifier starts at the beginning of text: a non-ASCII first character must be
// a Unicode letter; ASCII letters and "_" start one; "-" and "." never do, even when listed
// in identChars; any other ASCII character does when identChars holds it.
bool identStart(std::string_view text, std::string_view identChars);
// Whether the first character continues an identifier: ASCII letters, digits, "_" and the
// characters of identChars; a non-ASCII Unicode letter, decimal digit or mark.
bool identPart(std::string_view text, std::string_view identChars);
// The first code point of text (U+FFFD for an invalid byte, 0 for empty text).
char32_t firstRune(std::string_view text);

// Byte classes of the lexers' identifiers and numbers (ASCII only).
inline bool isASCIILetter(unsigned char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool isDigit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }
inline bool isWordByte(unsigned char c) { return isASCIILetter(c) || isDigit(c) || c == '_'; }

}  // namespace kivo::editor
